"""How a task ended and the keys of its result: the words and keys that
``tarvesk run --json``, the sweeps and the browser host use as well, read
from the host's table (``task_inputs.json``, written by ``tarvesk inputs
--json``)."""

from .inputs import _TABLE

STATUS_WORDS = tuple(o["word"] for o in _TABLE["outcomes"])
# Tasks that failed: stopped by the library with a message naming the
# failure (STOPPED, FAILED_TO_START), or without any end of the library.
FAILURE_WORDS = tuple(o["word"] for o in _TABLE["outcomes"] if o["failure"])
# Failures of a study: tasks without a result of the library (a sweep's
# exit status counts them, --retry failed runs them again).
STUDY_FAILURE_WORDS = tuple(o["word"] for o in _TABLE["outcomes"] if o["study_failure"])
# Tasks with an end point of their iterations (CONVERGED, STOPPED,
# CALL_LIMIT): those a study's statistics take.
END_POINT_WORDS = tuple(o["word"] for o in _TABLE["outcomes"] if o["end_point"])

# Each word under its own name in capitals (CONVERGED is "converged"):
#   CONVERGED           the library's stopping rule ended the task
#   STOPPED             the library stopped it with its own message
#   CALL_LIMIT          the host's call limit ended it
#   FAILED_TO_START     the library stopped it in its first call
#   USER_STOPPED, TIME_LIMIT, WORKER_FAILED, LIBRARY_NOT_LOADED
globals().update({word.upper(): word for word in STATUS_WORDS})

# The keys of a run's result, in the order a result lists them:
#   status                  one of STATUS_WORDS
#   success                 true exactly when converged
#   message                 the library's message at the stop ("" without one)
#   nit, calls              iterations, host calls
#   nfev, njev              flow solves of the minimisation (not the solve that makes the observations),
#                           adjoint sweeps
#   fun, error_norm         final functional, final distance to the reference roughness
#   initial_error_norm      that of the initial guess
#   warnings                texts
#   wall_time               seconds inside the solver's own calls (the task library's), nothing else
#   x                       the optimised vector, as x_parameterisation says
#   x_parameterisation      CONTROL_POINT_ROUGHNESS (a task's: n at the seven control points of the last
#                           record) or NODE_ROUGHNESS (a least-squares solve's: n at the 13 nodes)
#   final_roughness         the 13 node roughnesses behind the final record
#   final_roughness_source  ROUGHNESS_FROM_TASK or ROUGHNESS_INTERPOLATED
RESULT_KEYS = tuple(_TABLE["result_keys"])

# What a result's x holds, with its description; each word under its own
# name in capitals, as the status words (CONTROL_POINT_ROUGHNESS, NODE_ROUGHNESS).
X_PARAMETERISATIONS = dict(_TABLE["x_parameterisations"])
globals().update({word.upper(): word for word in X_PARAMETERISATIONS})


def in_result_order(values, **extras):
    """The members of a result: values under every one of RESULT_KEYS, in their order (KeyError naming a key
    the host's table has and values lack), then the extras."""
    missing = [key for key in RESULT_KEYS if key not in values]
    if missing:
        raise KeyError(f"a result lacks the keys {', '.join(missing)}")
    members = {key: values[key] for key in RESULT_KEYS}
    members.update({key: value for key, value in values.items() if key not in members})
    members.update(extras)
    return members

# Where final_roughness comes from: the task's own nodes, read from the task
# library's TaskEndPoint export (J there is the record's J), or, for a
# library without it, the nodes rebuilt from the record's seven points,
# which are not where the task ended.
ROUGHNESS_FROM_TASK = _TABLE["roughness_sources"]["from_task"]
ROUGHNESS_INTERPOLATED = _TABLE["roughness_sources"]["interpolated"]


def status_of(stopped, has_message, calls):
    """The status word of a task's last record: its stop flag, whether it has a message, the calls made."""
    if not stopped:
        return CALL_LIMIT
    if not has_message:
        return CONVERGED
    return FAILED_TO_START if calls == 1 else STOPPED
