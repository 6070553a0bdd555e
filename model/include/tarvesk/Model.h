/*
 * Tarvesk model library: the channel model of the task library for
 * evaluation, outside the iteration loop.
 *
 * A model is set up from a reference curve exactly as a task's first call
 * sets it up: the reference roughness is interpolated from the seven host
 * values, the steady flow and time step are computed, the flow of the
 * reference roughness gives the observed depths at both ends, and the
 * initial guess is evaluated. After that the misfit functional, the adjoint
 * gradient, central differences of the functional and the full flow can be
 * had at any roughness of the 13 nodes, and every flow solve and adjoint
 * sweep is counted.
 *
 * A counted task runs the task library's own driver on a task state of its
 * own, record by record, and counts the solves and sweeps the driver makes.
 *
 * Roughness, depths and all other model quantities are x87 extended reals
 * (long double on x86). Every buffer is passed with its length in elements;
 * a length other than the one stated is refused with
 * TARVESK_MODEL_BAD_ARGUMENT and nothing is written. TarveskModelSetDesign,
 * TarveskModelIdentifiability and the least-squares solves also refuse a
 * value outside its range (noise, weights, prior and smoothing weights
 * from 0 to the largest 64-bit real, a design that observes at least one
 * node and one time level, at least one iteration), and their message
 * (TarveskModelMessage) names the field and its range. A result that is
 * not a finite number is never returned with TARVESK_MODEL_OK: the call
 * ends with TARVESK_MODEL_FLOW_FAILED and a message that says so (an
 * infinite condition or posterior standard deviation, of a direction the
 * design cannot tell, is a result). Models and counted
 * tasks are independent of each other; one handle must not be used from two
 * threads at once.
 */
#ifndef TARVESK_MODEL_H
#define TARVESK_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "tarvesk/TaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TARVESK_BUILDING_MODEL)
#define TARVESK_MODEL_EXPORT __attribute__((visibility("default")))
#else
#define TARVESK_MODEL_EXPORT
#endif

#define TARVESK_MODEL_NODES 13
#define TARVESK_MODEL_LEVELS 22
#define TARVESK_MODEL_GRID (TARVESK_MODEL_NODES * TARVESK_MODEL_LEVELS)
#define TARVESK_MODEL_CURVE_POINTS 7
#define TARVESK_MODEL_CONSTANTS 4

/* Results of every call. Each failure has its own code; where the call has
   a handle, TarveskModelMessage (TarveskReachMessage for a reach) says what
   failed, and where it creates one, the message buffer it takes does. */
#define TARVESK_MODEL_OK 0
/* A null pointer, a wrong length, a value that is not finite or outside its
   range, or a file that is not one the call reads (where the call says so,
   the message names the field and its range, or the file, line and
   field). */
#define TARVESK_MODEL_BAD_ARGUMENT 1
/* The flow solve met a depth not above zero, or a result is not a finite
   number; the message says where or which. */
#define TARVESK_MODEL_FLOW_FAILED 2
/* Memory ran out; the outputs hold no result. */
#define TARVESK_MODEL_NO_MEMORY 3
/* A fault inside the model library itself, none of the above: the message
   begins "internal error of the model: " and keeps the text of what went
   wrong. The outputs hold no result; the handle may be used again. */
#define TARVESK_MODEL_INTERNAL_ERROR 4

typedef struct TarveskModel TarveskModel;
typedef struct TarveskCountedTask TarveskCountedTask;

/* The model's constants, in this order: node spacing dx (m), initial guess
   of the roughness, lower and upper bound of the roughness. count must be
   TARVESK_MODEL_CONSTANTS. */
TARVESK_MODEL_EXPORT int TarveskModelConstants(long double* values, size_t count);

/* Sets up a model from seven host values (roughness = 0.00011236 y + 0.015).
   On TARVESK_MODEL_FLOW_FAILED the flow of the reference or of the initial
   guess failed: *model is NULL and the reason is written into message
   (capacity bytes, always terminated when capacity > 0). */
TARVESK_MODEL_EXPORT int TarveskModelCreate(const double* curve, size_t curveCount, TarveskModel** model,
                                            char* message, size_t capacity);
TARVESK_MODEL_EXPORT void TarveskModelDestroy(TarveskModel* model);

/* The reference roughness and the observed depths at node 0 and node 12. */
TARVESK_MODEL_EXPORT int TarveskModelReference(const TarveskModel* model, long double* roughness, size_t count);
TARVESK_MODEL_EXPORT int TarveskModelObservations(const TarveskModel* model, long double* upstream,
                                                  size_t upstreamCount, long double* downstream,
                                                  size_t downstreamCount);

/* One flow solve: the misfit functional J (m2 s) at the roughness n. */
TARVESK_MODEL_EXPORT int TarveskModelFunctional(TarveskModel* model, const long double* n, size_t count,
                                                long double* functional);

/* One flow solve and one adjoint sweep, as the task library evaluates a
   point: J, the adjoint gradient density along the reach (per metre, 0 at
   nodes 0 and 12) and its trapezoid norm. dJ/dn at node j is dx times the
   density. */
TARVESK_MODEL_EXPORT int TarveskModelGradient(TarveskModel* model, const long double* n, size_t count,
                                              long double* functional, long double* density, size_t densityCount,
                                              long double* densityNorm);

/* dJ/dn at nodes 1..11 by central differences, node j moved alone by
   +-relativeStep * |n_j| (by relativeStep where n_j is 0), nodes 0 and 12
   held and reported as 0: 22 flow solves. relativeStep must lie in (0, 0.1). */
TARVESK_MODEL_EXPORT int TarveskModelCentralGradient(TarveskModel* model, const long double* n, size_t count,
                                                     long double relativeStep, long double* gradient,
                                                     size_t gradientCount);

/* One flow solve; depth and discharge [node][level] (node-major, grid
   TARVESK_MODEL_GRID elements each) and the times of the levels (s). */
TARVESK_MODEL_EXPORT int TarveskModelFlow(TarveskModel* model, const long double* n, size_t count,
                                          long double* depth, size_t depthCount, long double* discharge,
                                          size_t dischargeCount, long double* levelTime, size_t levelCount);

/* The task library's error norm: the trapezoid distance of n from the
   reference roughness over nodes 1..11. No solve. */
TARVESK_MODEL_EXPORT int TarveskModelErrorNorm(const TarveskModel* model, const long double* n, size_t count,
                                               long double* norm);

/* Flow solves and adjoint sweeps since the set-up (or the last reset). */
TARVESK_MODEL_EXPORT int TarveskModelCounts(const TarveskModel* model, uint64_t* flowSolves,
                                            uint64_t* adjointSweeps);
TARVESK_MODEL_EXPORT int TarveskModelResetCounts(TarveskModel* model);

/* The message of the last failed call; returns its length, writes at most
   capacity bytes including the terminating zero. */
TARVESK_MODEL_EXPORT size_t TarveskModelMessage(const TarveskModel* model, char* buffer, size_t capacity);

/* The unit's conversions of the control curve, outside a task. CurveToNodes:
   seven host values to the 13 node roughnesses, as a task's first call
   interpolates its reference curve. NodesToCurve: 13 node roughnesses to
   the seven (X, Y) control points in host units that a write-back reports
   for them. Values that are not finite are refused. */
TARVESK_MODEL_EXPORT int TarveskModelCurveToNodes(const double* curve, size_t curveCount, long double* roughness,
                                                  size_t count);
TARVESK_MODEL_EXPORT int TarveskModelNodesToCurve(const long double* roughness, size_t count, double* x, double* y,
                                                  size_t curveCount);

/* Observation design. A model starts with the system's design: gauges at
   nodes 0 and 12, every level observed, every weight 1, no noise, no
   regularisation. A design's observed depths are the depths of the
   reference roughness plus noise times standard normal deviates drawn from
   the seed, one per node and level in node-major order, whichever nodes are
   gauged. designSize must be sizeof(TarveskDesign). */
typedef struct TarveskDesign {
  uint8_t gauges[TARVESK_MODEL_NODES];  /* nonzero: the node is observed */
  uint8_t levels[TARVESK_MODEL_LEVELS]; /* nonzero: the level is observed */
  long double weights[TARVESK_MODEL_GRID]; /* [node][level], each >= 0 */
  long double noise;                    /* standard deviation of the depth noise (m), >= 0 */
  uint64_t seed;
  long double priorWeight;              /* alpha of alpha |n - prior|^2, >= 0 */
  long double prior[TARVESK_MODEL_NODES];
  long double smoothingWeight;          /* beta of beta sum (n_{j+1} - n_j)^2, >= 0 */
} TarveskDesign;

TARVESK_MODEL_EXPORT int TarveskDesignDefault(TarveskDesign* design, size_t designSize);
/* Makes the design's observed depths from the flow of the reference. */
TARVESK_MODEL_EXPORT int TarveskModelSetDesign(TarveskModel* model, const TarveskDesign* design,
                                               size_t designSize);
/* The design's observed depths [node][level], every node and level. */
TARVESK_MODEL_EXPORT int TarveskModelDesignObservations(const TarveskModel* model, long double* observed,
                                                        size_t count);
/* Rows of the residual vector: observed nodes x observed levels, plus 13 for
   the prior and 12 for the first differences when their weights are above 0. */
TARVESK_MODEL_EXPORT int TarveskModelResidualCount(const TarveskModel* model, size_t* count);
/* Residuals sqrt(w) (computed - observed depth) in m, observed nodes in
   ascending order and levels within each, then sqrt(alpha) (n_j - prior_j)
   and sqrt(beta) (n_{j+1} - n_j); and their exact Jacobian, row-major with
   13 columns (jacobianCount = residualCount * 13), or none when jacobian is
   NULL and jacobianCount 0. One flow solve in dual numbers. */
TARVESK_MODEL_EXPORT int TarveskModelResiduals(TarveskModel* model, const long double* n, size_t count,
                                               long double* residuals, size_t residualCount, long double* jacobian,
                                               size_t jacobianCount);
/* The design's functional: the trapezoid time integral of the weighted
   squared misfit (the system's functional for the system's design) plus dt
   times the regularisation, and its exact gradient dJ/dn at all 13 nodes. */
TARVESK_MODEL_EXPORT int TarveskModelDesignFunctional(TarveskModel* model, const long double* n, size_t count,
                                                      long double* functional, long double* gradient,
                                                      size_t gradientCount);
/* J and its exact gradient dJ/dn at nodes 1..11, nodes 0 and 12 held and
   reported as 0 (the convention of TarveskModelCentralGradient), for the
   task's functional whatever design is set: one flow solve in dual numbers. */
TARVESK_MODEL_EXPORT int TarveskModelExactGradient(TarveskModel* model, const long double* n, size_t count,
                                                   long double* functional, long double* gradient,
                                                   size_t gradientCount);
/* J and its exact gradient dJ/dn at all 13 nodes, each free, for the task's
   functional whatever design is set: one flow solve in dual numbers. The
   gradient on the task's own problem, where nodes 0 and 12 follow nodes 1
   and 11, is this one with g[0] added to g[1] and g[12] to g[11]. */
TARVESK_MODEL_EXPORT int TarveskModelTaskGradient(TarveskModel* model, const long double* n, size_t count,
                                                  long double* functional, long double* gradient,
                                                  size_t gradientCount);
/* What the design's observations tell at n: the singular values of the
   residual Jacobian (descending), the right singular vectors (vectors[node *
   13 + c] is node's entry of vector c), and with depth noise of standard
   deviation noise (m) the linearised posterior standard deviation of each
   node's roughness. A negative noise takes the design's, or 0.01 m when it
   has none; *noiseUsed is the noise taken. *condition is the largest over
   the smallest singular value, infinite (as every standard deviation) when
   some combination of roughness is not seen at all. */
TARVESK_MODEL_EXPORT int TarveskModelIdentifiability(TarveskModel* model, const long double* n, size_t count,
                                                     long double noise, long double* noiseUsed,
                                                     long double* condition, long double* singularValues,
                                                     size_t singularCount, long double* vectors,
                                                     size_t vectorCount, long double* posteriorStd,
                                                     size_t stdCount);
/* TarveskModelIdentifiability on the problem given (TARVESK_PROBLEM_FREE or
   _TIED, below). On the tied problem the unknowns are nodes 1..11, nodes 0
   and 12 following nodes 1 and 11: its 11 singular values come first and
   the last two are 0, singular vector c (c < 11) is vectors[node * 13 + c]
   at nodes 1..11 (0 elsewhere), and nodes 0 and 12 have the posterior
   standard deviation of nodes 1 and 11. */
TARVESK_MODEL_EXPORT int TarveskModelIdentifiabilityOn(TarveskModel* model, int32_t problem, const long double* n,
                                                       size_t count, long double noise, long double* noiseUsed,
                                                       long double* condition, long double* singularValues,
                                                       size_t singularCount, long double* vectors,
                                                       size_t vectorCount, long double* posteriorStd,
                                                       size_t stdCount);
/* A Levenberg-Marquardt solve of the design's residuals from start, in
   extended reals on the exact Jacobian, within the bounds [0, 0.1]. */
typedef struct TarveskLeastSquaresResult {
  long double roughness[TARVESK_MODEL_NODES];
  long double cost;       /* sum of squared residuals at roughness */
  int32_t iterations;     /* accepted steps */
  int32_t converged;      /* 1 when a stopping rule ended it, 0 at the iteration limit or a failed flow */
  uint64_t jacobians;     /* solves in dual numbers */
  uint64_t solves;        /* solves in extended reals */
  char message[96];
} TarveskLeastSquaresResult;
TARVESK_MODEL_EXPORT int TarveskModelLeastSquares(TarveskModel* model, const long double* start, size_t count,
                                                  int32_t maxIterations, TarveskLeastSquaresResult* result,
                                                  size_t resultSize);
/* The problems a solve can be on: the free one (13 node roughnesses) and
   the task's own (nodes 0 and 12 follow nodes 1 and 11, as the task
   library's projection ties them: 11 unknowns). */
#define TARVESK_PROBLEM_FREE 0
#define TARVESK_PROBLEM_TIED 1
/* TarveskModelLeastSquares on the problem given; on the tied problem the
   start's nodes 0 and 12 are taken from nodes 1 and 11. */
TARVESK_MODEL_EXPORT int TarveskModelLeastSquaresOn(TarveskModel* model, int32_t problem, const long double* start,
                                                    size_t count, int32_t maxIterations,
                                                    TarveskLeastSquaresResult* result, size_t resultSize);
/* One point of a solve's history: the start (iteration 0) and each accepted
   step, what the solve had spent when it stood there (the solves of the
   trials a step rejected count at the next accepted one), the sum of
   squares, the design's functional (TarveskModelDesignFunctional's, from
   the same solve) and the error norm (TarveskModelErrorNorm's). In flow-solve
   equivalents the point cost solves + jacobians times the Jacobian's cost
   of python/tarvesk/solve_costs.json. */
typedef struct TarveskLeastSquaresIterate {
  long double roughness[TARVESK_MODEL_NODES];
  long double cost;        /* sum of squared residuals */
  long double functional;  /* the design's functional (m2 s) */
  long double errorNorm;
  int32_t iteration;       /* accepted steps before this point */
  int32_t reserved;        /* 0 */
  uint64_t jacobians;      /* solves in dual numbers so far */
  uint64_t solves;         /* solves in extended reals so far */
} TarveskLeastSquaresIterate;
/* TarveskModelLeastSquaresOn with the solve's history: *historyCount is the
   number of its points (the iterations plus one; 0 when the flow of the
   start fails), of which the first historyCapacity are written to history
   (iterateSize must be sizeof(TarveskLeastSquaresIterate); history may be
   NULL with capacity 0). A capacity of maxIterations + 1 holds every point;
   the last point is the result's roughness and cost. */
TARVESK_MODEL_EXPORT int TarveskModelLeastSquaresHistory(TarveskModel* model, int32_t problem, const long double* start,
                                                         size_t count, int32_t maxIterations,
                                                         TarveskLeastSquaresResult* result, size_t resultSize,
                                                         TarveskLeastSquaresIterate* history, size_t historyCapacity,
                                                         size_t iterateSize, size_t* historyCount);

/* What the data determine of an estimate n (13 roughnesses) given the
   posterior standard deviation of each node at depth noise of noise (m), as
   TarveskModelIdentifiability gives it. A node is determined when its band
   of posterior standard deviations either side (as many as
   TarveskModelDeterminationRule says) is narrower than the roughness range
   (its sd at most the rule's largest; an infinite sd is not) and the
   estimate is not within the rule's tolerance of a bound. On the tied problem nodes 0 and 12 are judged with
   nodes 1 and 11. determined[j] is 1 or 0; the warnings, one a line, are
   written into warnings (capacity bytes, always terminated when capacity >
   0) and *length is the whole text's length: none, an empty text, when
   every node is determined. A value of n that is not finite, a posterior
   sd that is NaN or negative, or a noise outside 0 to the largest 64-bit
   real is refused. No solve; no model needed. */
#define TARVESK_MODEL_RULE_VALUES 3
TARVESK_MODEL_EXPORT int TarveskModelDetermination(const long double* n, size_t count, const long double* posteriorStd,
                                                   size_t stdCount, long double noise, int32_t problem,
                                                   uint8_t* determined, size_t determinedCount, char* warnings,
                                                   size_t capacity, size_t* length);
/* The figures of that rule, in this order: the largest posterior sd of a
   determined node (m^-1/3 s), the standard deviations either side of the
   band, and how near a bound an estimate sits on it; count must be
   TARVESK_MODEL_RULE_VALUES. And the beginnings of its two warnings (the
   data do not determine; on a bound), one a line, in texts as above. */
TARVESK_MODEL_EXPORT int TarveskModelDeterminationRule(long double* values, size_t count, char* texts,
                                                       size_t capacity, size_t* length);

/* A task on a state of its own, driven like the task library's StartFirst
   and StartNext: recordSize must be sizeof(TaskRecord). */
TARVESK_MODEL_EXPORT int TarveskCountedTaskCreate(TarveskCountedTask** task);
TARVESK_MODEL_EXPORT void TarveskCountedTaskDestroy(TarveskCountedTask* task);
TARVESK_MODEL_EXPORT int TarveskCountedTaskCall(TarveskCountedTask* task, TaskRecord* record, size_t recordSize);
/* exact 1: every evaluation of the task's methods from the next call on
   takes the exact gradient of the functional (one flow solve in dual
   numbers, counted as a sweep) in place of the adjoint sweep, in the
   adjoint's convention (a density along the reach, dJ/dn_j / dx); 0: the
   adjoint again. Outside the record: the task library never does this. */
TARVESK_MODEL_EXPORT int TarveskCountedTaskUseExactGradient(TarveskCountedTask* task, int32_t exact);
/* Solves and sweeps so far, and those made when the record was last written
   back (the cost of the iterate that the record reports). */
TARVESK_MODEL_EXPORT int TarveskCountedTaskCounts(const TarveskCountedTask* task, uint64_t* flowSolves,
                                                  uint64_t* adjointSweeps, uint64_t* flowSolvesAtWrite,
                                                  uint64_t* adjointSweepsAtWrite);

#ifdef __cplusplus
}
#endif

#endif /* TARVESK_MODEL_H */
