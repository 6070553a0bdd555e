/* The reach C API of the model library: a reach of the user's own read from
 * its file (TOML), observed depths from a CSV file or from arrays, the
 * residuals of the observations with their exact Jacobian at any roughness
 * parameters, one solve of the flow, and the calibration of the parameters
 * with its posterior. Every call returns TARVESK_MODEL_OK, or
 * TARVESK_MODEL_BAD_ARGUMENT (with the reason in TarveskReachMessage: for a
 * bad file its name, line and field), TARVESK_MODEL_FLOW_FAILED (where the
 * flow failed, in the message), TARVESK_MODEL_NO_MEMORY or
 * TARVESK_MODEL_INTERNAL_ERROR (tarvesk/Model.h), each with its message. */
#ifndef TARVESK_REACH_H
#define TARVESK_REACH_H

#include <stddef.h>

#include "tarvesk/Model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarveskReach TarveskReach;

/* Reads and checks the reach file; on failure the message goes to message. */
TARVESK_MODEL_EXPORT int TarveskReachOpen(const char* path, TarveskReach** reach, char* message, size_t capacity);
TARVESK_MODEL_EXPORT void TarveskReachDestroy(TarveskReach* reach);
/* Nodes, levels and roughness parameters of the reach. */
TARVESK_MODEL_EXPORT int TarveskReachSizes(const TarveskReach* reach, size_t* nodes, size_t* levels,
                                           size_t* parameters);
/* The parameters' names, one a line; the length of the whole text. */
TARVESK_MODEL_EXPORT size_t TarveskReachParameterNames(const TarveskReach* reach, char* buffer, size_t capacity);
/* The start, lower and upper bounds of every parameter. */
TARVESK_MODEL_EXPORT int TarveskReachBounds(const TarveskReach* reach, long double* start, long double* lower,
                                            long double* upper, size_t count);
/* The observations: from a CSV file, or from arrays (sd may be NULL; an
 * sd of 0 is none of its own). */
TARVESK_MODEL_EXPORT int TarveskReachReadObservations(TarveskReach* reach, const char* path);
TARVESK_MODEL_EXPORT int TarveskReachSetObservations(TarveskReach* reach, const long double* km,
                                                     const long double* time, const long double* depth,
                                                     const long double* sd, size_t count);
/* The number of residuals: one per observation, then one per parameter
 * when the reach has a prior weight. */
TARVESK_MODEL_EXPORT size_t TarveskReachResidualCount(const TarveskReach* reach);
/* The residuals at p, and the Jacobian (rows x parameters, row-major) unless
 * jacobian is NULL; computed receives the model's depth at each observation
 * unless it is NULL. */
TARVESK_MODEL_EXPORT int TarveskReachResiduals(TarveskReach* reach, const long double* p, size_t count,
                                               long double* residuals, size_t rows, long double* jacobian,
                                               size_t jacobianCount, long double* computed, size_t computedCount);
/* One solve at p: depth and discharge [node][level], the level times, and
 * the volume balance (stored, carried, error in m3, error over the inflow). */
TARVESK_MODEL_EXPORT int TarveskReachSolve(TarveskReach* reach, const long double* p, size_t count,
                                           long double* depth, long double* discharge, size_t gridCount,
                                           long double* levelTime, size_t levelCount, long double* volume,
                                           size_t volumeCount);
/* Calibrates from the reach's start. x: the estimate; cost: 1/2 sum r^2;
 * status: 1 gradient, 2 cost, 3 step, 0 not converged; success: converged
 * and every parameter determined; determined (count of them): 1 or 0 per
 * parameter, by the rule of TarveskModelDetermination over the parameter's
 * own bounds (its band of TarveskModelDeterminationRule's sds either side
 * within [lower, upper], not on a bound); sd and covariance (parameters x
 * parameters) of the posterior at the reach's noise; singular values and
 * vectors (columns) of the observations' Jacobian and its numerical rank;
 * fun and jac at x. The stopping message and the warnings (one a line,
 * beginning as the rule's) follow in TarveskReachMessage. */
TARVESK_MODEL_EXPORT int TarveskReachCalibrate(TarveskReach* reach, long double* x, size_t count, long double* cost,
                                               int* status, int* success, uint8_t* determined, long double* sd,
                                               long double* covariance, long double* singularValues,
                                               long double* vectors, int* rank, long double* fun, size_t rows,
                                               long double* jac, size_t jacCount);
TARVESK_MODEL_EXPORT size_t TarveskReachMessage(const TarveskReach* reach, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
