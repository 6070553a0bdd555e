// Test support for host-style tests: the built shared library loaded with
// dlopen (not linked), its record read by byte offsets as a host built
// elsewhere would read it.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tarvesk/TaskRecord.h"

namespace tarvesk::testing {

// Record offsets, as a host program spells them out.
namespace offset {
constexpr int kMethodCode = 4, kIterateComplete = 13, kIterationCount = 16, kStopFlag = 20;
constexpr int kInnerStepLimit = 24, kCurvatureConstant = 32, kForcingLimit = 48, kHistoryDepth = 60;
constexpr int kFunctional = 64, kErrorNorm = 80, kPointCount = 108, kPoints = 128, kMessage = 1744;
constexpr int kRecordBytes = 1748;
}  // namespace offset

// The record as raw bytes.
struct RawRecord {
  alignas(16) std::array<std::uint8_t, offset::kRecordBytes> bytes{};

  template <typename T>
  T Get(int at) const {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
  template <typename T>
  void Set(int at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }
  long double GetExtended(int at) const {
    long double v = 0;
    std::memcpy(&v, bytes.data() + at, 10);
    return v;
  }
  void SetExtended(int at, long double v) { std::memcpy(bytes.data() + at, &v, 10); }
  double PointX(int i) const { return Get<double>(offset::kPoints + 16 * i); }
  double PointY(int i) const { return Get<double>(offset::kPoints + 16 * i + 8); }
  void SetPointY(int i, double y) { Set<double>(offset::kPoints + 16 * i + 8, y); }
  std::int32_t Count() const { return Get<std::int32_t>(offset::kIterationCount); }
  std::uint8_t Stop() const { return bytes[offset::kStopFlag]; }
  long double Functional() const { return GetExtended(offset::kFunctional); }
  long double ErrorNorm() const { return GetExtended(offset::kErrorNorm); }
  // The message text the field points at, "" for 0.
  std::string Message() const {
    const std::uint32_t address = Get<std::uint32_t>(offset::kMessage);
    if (address == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
    std::int32_t length;
    std::memcpy(&length, text - 4, sizeof length);
    return std::string(text, static_cast<std::size_t>(length));
  }
  std::int32_t MessageReferenceCount() const {
    const std::uint32_t address = Get<std::uint32_t>(offset::kMessage);
    if (address == 0) return 0;
    std::int32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address)) - 8, sizeof count);
    return count;
  }
  TaskRecord* AsRecord() { return reinterpret_cast<TaskRecord*>(bytes.data()); }
};

// A freshly loaded library: its task state is all zero. Unloaded on destruction.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path = TARVESK_LIBRARY_PATH) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    startFirst_ = reinterpret_cast<TarveskStartFunction>(dlsym(handle_, "StartFirst"));
    startNext_ = reinterpret_cast<TarveskStartFunction>(dlsym(handle_, "StartNext"));
    exitTask_ = reinterpret_cast<TarveskExitFunction>(dlsym(handle_, "ExitTask"));
    if (!startFirst_ || !startNext_ || !exitTask_) throw std::runtime_error("missing export");
  }
  ~LoadedLibrary() { dlclose(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void StartFirst(RawRecord& r) const { startFirst_(r.AsRecord()); }
  void StartNext(RawRecord& r) const { startNext_(r.AsRecord()); }
  void ExitTask() const { exitTask_(); }

 private:
  void* handle_ = nullptr;
  TarveskStartFunction startFirst_ = nullptr;
  TarveskStartFunction startNext_ = nullptr;
  TarveskExitFunction exitTask_ = nullptr;
};

// A record that starts a task with the given inputs.
inline RawRecord TaskRecordFor(std::int32_t method, const std::array<double, 7>& curve,
                               long double curvature = 0.9L, long double forcing = 0.5L,
                               std::int32_t history = 5, std::int32_t innerSteps = 10) {
  RawRecord r;
  r.Set<std::int32_t>(offset::kMethodCode, method);
  r.Set<std::int32_t>(offset::kInnerStepLimit, innerSteps);
  r.SetExtended(offset::kCurvatureConstant, curvature);
  r.SetExtended(offset::kForcingLimit, forcing);
  r.Set<std::int32_t>(offset::kHistoryDepth, history);
  for (int i = 1; i <= 7; ++i) r.SetPointY(i, curve[i - 1]);
  return r;
}

// Calls until the stop flag is set or maxCalls is reached; returns the calls made.
inline int RunToStop(const LoadedLibrary& lib, RawRecord& r, int maxCalls) {
  int calls = 0;
  while (calls < maxCalls) {
    lib.StartNext(r);
    ++calls;
    if (r.Stop()) break;
  }
  return calls;
}

}  // namespace tarvesk::testing
