"""How a task ended and the keys of its result: the words and keys that
``tarvesk run --json``, the sweeps and the browser host use as well."""

CONVERGED = "converged"              # the library's stopping rule ended the task
STOPPED = "stopped"                  # the library stopped it with its own message
CALL_LIMIT = "call_limit"            # the host's call limit ended it
FAILED_TO_START = "failed_to_start"  # the library stopped it in its first call
USER_STOPPED = "user_stopped"
TIME_LIMIT = "time_limit"
WORKER_FAILED = "worker_failed"
LIBRARY_NOT_LOADED = "library_not_loaded"
STATUS_WORDS = (CONVERGED, STOPPED, CALL_LIMIT, FAILED_TO_START, USER_STOPPED, TIME_LIMIT, WORKER_FAILED,
                LIBRARY_NOT_LOADED)

# The keys of a run's result, in the order a result lists them.
RESULT_KEYS = (
    "status",              # one of STATUS_WORDS
    "success",             # true exactly when converged
    "message",             # the library's message at the stop ("" without one)
    "nit",                 # iterations
    "calls",               # host calls
    "nfev",                # flow solves of the minimisation, not the solve that makes the observations
    "njev",                # adjoint sweeps
    "fun",                 # final functional
    "error_norm",          # final distance to the reference roughness
    "initial_error_norm",  # that of the initial guess
    "warnings",            # texts
    "wall_time",           # seconds inside the library's calls
    "final_roughness",     # the 13 node roughnesses behind the final record
    "final_roughness_source",  # ROUGHNESS_FROM_TASK or ROUGHNESS_INTERPOLATED
)

# Where final_roughness comes from: the task's own nodes, read from the task
# library's TaskEndPoint export (J there is the record's J), or, for a
# library without it, the nodes rebuilt from the record's seven points,
# which are not where the task ended.
ROUGHNESS_FROM_TASK = "the task's nodes"
ROUGHNESS_INTERPOLATED = "interpolated from the reported curve"


def status_of(stopped, has_message, calls):
    """The status word of a task's last record: its stop flag, whether it has a message, the calls made."""
    if not stopped:
        return CALL_LIMIT
    if not has_message:
        return CONVERGED
    return FAILED_TO_START if calls == 1 else STOPPED
