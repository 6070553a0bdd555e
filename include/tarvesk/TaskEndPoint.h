/** \file
 * Where the task behind the three exports stands: a read-only interface of
 * the Linux library (libTarvesk.so) beside the task record and TaskCounts.
 *
 * The record carries the roughness only as a curve of seven control points
 * whose two ends are extrapolated from the nearest nodes, so the 13 node
 * roughnesses cannot be rebuilt from it: the odd interior nodes are not in
 * it at all. TaskEndPoint gives the task's own nodes, with the functional J
 * and the error norm there, as they stood when the last call wrote the
 * record back: J at these 13 values is the record's J.
 *
 * The Windows library has no such export and keeps exactly StartFirst,
 * StartNext and ExitTask; a host looks TaskEndPoint up by name and, when it
 * is absent, says that its node roughness is interpolated from the reported
 * curve. TaskEndPoint reads the task state and changes nothing.
 */
#ifndef TARVESK_TASK_END_POINT_H
#define TARVESK_TASK_END_POINT_H

#include <stddef.h>

#include "tarvesk/TaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The task's node roughnesses and the functional and error norm there,
    as TaskEndPoint fills them (x87 extended reals, the Linux long double). */
typedef struct TarveskTaskEndPoint {
  long double Roughness[13]; /**< node 0 (km 0) to node 12 (km 20), s m^(-1/3) */
  long double Functional;    /**< J, m^2 s: the record's Functional */
  long double ErrorNorm;     /**< s m^(1/6): the record's ErrorNorm */
} TarveskTaskEndPoint;

/** Fills *point and returns 0; returns 1 and writes nothing when no call has
 * written a record since the library was loaded; returns -1 and writes
 * nothing when point is null or size is not sizeof(TarveskTaskEndPoint).
 * Call it between calls of StartFirst and StartNext, from the thread that
 * makes them. */
#if !defined(_WIN32)
TARVESK_EXPORT int TaskEndPoint(TarveskTaskEndPoint* point, size_t size);
#endif

/** The type of TaskEndPoint, for hosts that look it up with dlsym. */
typedef int (*TarveskTaskEndPointFunction)(TarveskTaskEndPoint* point, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_TASK_END_POINT_H */
