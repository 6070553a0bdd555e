/** \file
 * The evaluations of the task behind the three exports: a second interface
 * of the Linux library (libTarvesk.so) beside the task record. The Windows
 * library has no such export and keeps exactly StartFirst, StartNext and
 * ExitTask; a host looks TaskCounts up by name and, when it is absent,
 * does without the counts (or counts them some other way). A host that
 * ignores it sees the library exactly as before: TaskCounts reads the task
 * state and changes nothing, in the state or in any record.
 *
 * FlowSolves counts the flow solves (each with its functional), and
 * AdjointSweeps the adjoint sweeps (each a gradient), that the task has made
 * since its first call set it up: the solve of the reference that makes the
 * observations, the initial guess, every line-search trial, every
 * re-evaluation and the inner evaluations of methods 3 and 6. The *AtWrite
 * pair holds the same counts as they were when the last call wrote the
 * record back, i.e. the evaluations behind the values that record reports.
 * A first call resets all four, so the counts after a call minus those
 * after the call before (0 before the first) are what that call made.
 */
#ifndef TARVESK_TASK_COUNTS_H
#define TARVESK_TASK_COUNTS_H

#include <stddef.h>
#include <stdint.h>

#include "tarvesk/TaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The counts of the current task, as TaskCounts fills them. */
typedef struct TarveskTaskCounts {
  int64_t FlowSolves;           /**< flow solves since the task's first call set it up */
  int64_t AdjointSweeps;        /**< adjoint sweeps since then */
  int64_t FlowSolvesAtWrite;    /**< flow solves when the last call wrote the record back */
  int64_t AdjointSweepsAtWrite; /**< adjoint sweeps when the last call wrote the record back */
} TarveskTaskCounts;

/** Fills *counts and returns 0; returns -1 and writes nothing when counts is
 * null or size is not sizeof(TarveskTaskCounts). Call it between calls of
 * StartFirst and StartNext, from the thread that makes them. */
#if !defined(_WIN32)
TARVESK_EXPORT int TaskCounts(TarveskTaskCounts* counts, size_t size);
#endif

/** The type of TaskCounts, for hosts that look it up with dlsym. */
typedef int (*TarveskTaskCountsFunction)(TarveskTaskCounts* counts, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_TASK_COUNTS_H */
