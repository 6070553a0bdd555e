#include "platform/FloatingPointEnvironment.h"

namespace tarvesk::platform {

TaskFloatingPointEnvironment::TaskFloatingPointEnvironment() {
  // fnstenv stores the environment and then masks all x87 exceptions, so a
  // pending unmasked exception of the host cannot fire in the task.
  __asm__ volatile("fnstenv %0" : "=m"(x87Environment_) : : "memory");
  __asm__ volatile("fnclex" : : : "memory");
  const std::uint16_t control = kTaskControlWord;
  __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_));
  const std::uint32_t taskMxcsr = kTaskMxcsr;
  __asm__ volatile("ldmxcsr %0" : : "m"(taskMxcsr) : "memory");
}

TaskFloatingPointEnvironment::~TaskFloatingPointEnvironment() {
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr_) : "memory");
  __asm__ volatile("fldenv %0" : : "m"(x87Environment_) : "memory");
}

}  // namespace tarvesk::platform
