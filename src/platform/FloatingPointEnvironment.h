// The floating-point environment of one call into the library. A host built
// by another compiler may have left 53-bit x87 precision, another rounding
// mode or unmasked exceptions; the task must still run in full extended
// precision, round to nearest and never trap.
#pragma once

#include <cstdint>

namespace tarvesk::platform {

class TaskFloatingPointEnvironment {
 public:
  // Saves the host's x87 environment and SSE control register, then sets
  // 64-bit precision, round-to-nearest, all exceptions masked, no
  // flush-to-zero.
  TaskFloatingPointEnvironment();
  // Restores the host's environment exactly, its exception flags included.
  ~TaskFloatingPointEnvironment();
  TaskFloatingPointEnvironment(const TaskFloatingPointEnvironment&) = delete;
  TaskFloatingPointEnvironment& operator=(const TaskFloatingPointEnvironment&) = delete;

  // x87 control word: precision 64 bits (PC = 11), round to nearest (RC = 00),
  // all six exceptions masked.
  static constexpr std::uint16_t kTaskControlWord = 0x037F;
  // MXCSR: all exceptions masked, round to nearest, FZ and DAZ clear.
  static constexpr std::uint32_t kTaskMxcsr = 0x1F80;

 private:
  // fnstenv image: 28 bytes in 32-bit protected mode.
  std::uint8_t x87Environment_[28];
  std::uint32_t mxcsr_ = 0;
};

}  // namespace tarvesk::platform
