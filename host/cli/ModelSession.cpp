/*
 * Wraps the model library's C calls in C++ terms, turning status codes into results or exceptions.
 * A failed flow is an expected outcome that callers can ask about, while lack of memory and other
 * failures are thrown. The session owns its model from construction to destruction.
 */
#include "ModelSession.h"

#include <fmt/format.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace tarvesk::host {

ModelConstants TheModelConstants() {
  long double values[TARVESK_MODEL_CONSTANTS] = {};
  if (TarveskModelConstants(values, TARVESK_MODEL_CONSTANTS) != TARVESK_MODEL_OK) {
    throw std::runtime_error("the model library gives no constants");
  }
  return {values[0], values[1], values[2], values[3]};
}

ModelSession::ModelSession(const HostCurve& curve) {
  char text[512] = "";
  const int status = TarveskModelCreate(curve.data(), curve.size(), &model_, text, sizeof text);
  // The session still constructs, keeping the library's text as the reason; callers must test
  // ready() before using the model.
  if (status == TARVESK_MODEL_FLOW_FAILED) {
    setUpFailure_ = text;
    return;
  }
  if (status == TARVESK_MODEL_NO_MEMORY) throw std::bad_alloc();
  if (status != TARVESK_MODEL_OK) throw std::runtime_error(fmt::format("model set-up: {} (status {})", text, status));
}

ModelSession::~ModelSession() { TarveskModelDestroy(model_); }

std::string ModelSession::message() const {
  // The first call only asks for the length; the extra element holds the terminating null.
  const std::size_t length = TarveskModelMessage(model_, nullptr, 0);
  std::vector<char> text(length + 1);
  TarveskModelMessage(model_, text.data(), text.size());
  return text.data();
}

bool ModelSession::Succeeded(int status, const char* call) const {
  if (status == TARVESK_MODEL_OK) return true;
  if (status == TARVESK_MODEL_FLOW_FAILED) return false;
  if (status == TARVESK_MODEL_NO_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(fmt::format("{}: {} (status {} of the model library)", call, message(), status));
}

}  // namespace tarvesk::host
