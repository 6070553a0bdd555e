// The guard around every call of the model library's C API: the task's
// floating-point environment for the call, and each kind of failure that
// escapes the call's body as its own status, with its text in the handle's
// message (an exception never crosses the C boundary).
//
//   std::invalid_argument (a file's InputError is one)  TARVESK_MODEL_BAD_ARGUMENT, its text
//   std::bad_alloc                                      TARVESK_MODEL_NO_MEMORY
//   any other exception                                 TARVESK_MODEL_INTERNAL_ERROR, its text kept
//
// A flow that fails is no exception: the body returns
// TARVESK_MODEL_FLOW_FAILED with the solver's message.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/FloatingPointEnvironment.h"
#include "tarvesk/Model.h"

namespace tarvesk::model {

// The texts of the failures that carry no text of their own, and the
// prefix of an internal error's.
inline constexpr const char* kNoMemoryText = "memory ran out inside the model";
inline constexpr const char* kInternalErrorText = "internal error of the model: ";
inline constexpr const char* kUnknownExceptionText = "an exception of no standard type";

// Sets message without letting a failure to allocate it escape: a message
// that cannot be stored is left empty, the status still says what happened.
inline void SetMessage(std::string& message, const char* head, const char* text = "") noexcept {
  try {
    message = head;
    message += text;
  } catch (...) {
    message.clear();
  }
}

template <typename Body>
int GuardedCall(std::string& message, Body body) noexcept {
  platform::TaskFloatingPointEnvironment environment;
  try {
    return body();
  } catch (const std::invalid_argument& e) {
    SetMessage(message, e.what());
    return TARVESK_MODEL_BAD_ARGUMENT;
  } catch (const std::bad_alloc&) {
    SetMessage(message, kNoMemoryText);
    return TARVESK_MODEL_NO_MEMORY;
  } catch (const std::exception& e) {
    SetMessage(message, kInternalErrorText, e.what());
    return TARVESK_MODEL_INTERNAL_ERROR;
  } catch (...) {
    SetMessage(message, kInternalErrorText, kUnknownExceptionText);
    return TARVESK_MODEL_INTERNAL_ERROR;
  }
}

}  // namespace tarvesk::model
