#include "platform/FloatingPointEnvironment.h"

namespace tarvesk::platform {

TaskFloatingPointEnvironment::TaskFloatingPointEnvironment() {
  // fnstenv stores the environment and then masks all x87 exceptions, so a
  // pending unmasked exception of the host cannot fire in the task.
  __asm__ volatile("fnstenv %0" : "=m"(x87Environment_));
  __asm__ volatile("fnclex");
  const std::uint16_t control = kTaskControlWord;
  __asm__ volatile("fldcw %0" : : "m"(control));
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_));
  const std::uint32_t taskMxcsr = kTaskMxcsr;
  __asm__ volatile("ldmxcsr %0" : : "m"(taskMxcsr));
}

TaskFloatingPointEnvironment::~TaskFloatingPointEnvironment() {
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr_));
  __asm__ volatile("fldenv %0" : : "m"(x87Environment_));
}

}  // namespace tarvesk::platform
