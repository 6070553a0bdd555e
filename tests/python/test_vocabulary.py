"""The package's outcome words, result keys and warning texts are the host
program's: read from the table it exports (``tarvesk inputs --json``), of
which the package's task_inputs.json is a copy."""

import json
import subprocess

from tarvesk import outcome, run_warnings


def exported(host_program):
    done = subprocess.run([str(host_program), "inputs", "--json"], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def test_the_words_keys_and_texts_are_the_programs(host_program):
    table = exported(host_program)
    assert outcome.STATUS_WORDS == tuple(o["word"] for o in table["outcomes"])
    for words, flag in [(outcome.FAILURE_WORDS, "failure"), (outcome.STUDY_FAILURE_WORDS, "study_failure"),
                        (outcome.END_POINT_WORDS, "end_point")]:
        assert words == tuple(o["word"] for o in table["outcomes"] if o[flag]), flag
    assert outcome.RESULT_KEYS == tuple(table["result_keys"])
    assert outcome.X_PARAMETERISATIONS == table["x_parameterisations"]
    assert {outcome.CONTROL_POINT_ROUGHNESS, outcome.NODE_ROUGHNESS} == set(table["x_parameterisations"])
    assert (run_warnings.ENDED_FARTHER, run_warnings.CURVE_END_OUTSIDE) == (
        table["warnings"]["ended_farther"], table["warnings"]["curve_end_outside"])
    assert (outcome.ROUGHNESS_FROM_TASK, outcome.ROUGHNESS_INTERPOLATED) == (
        table["roughness_sources"]["from_task"], table["roughness_sources"]["interpolated"])


def test_each_word_has_its_name_and_its_kind_of_end():
    for word in outcome.STATUS_WORDS:
        assert getattr(outcome, word.upper()) == word
    without_result = {outcome.USER_STOPPED, outcome.TIME_LIMIT, outcome.WORKER_FAILED, outcome.LIBRARY_NOT_LOADED}
    assert set(outcome.STUDY_FAILURE_WORDS) == without_result
    assert set(outcome.FAILURE_WORDS) == without_result | {outcome.STOPPED, outcome.FAILED_TO_START}
    assert set(outcome.END_POINT_WORDS) == {outcome.CONVERGED, outcome.STOPPED, outcome.CALL_LIMIT}
    assert [outcome.status_of(False, False, 5), outcome.status_of(True, False, 5), outcome.status_of(True, True, 1),
            outcome.status_of(True, True, 5)] == [outcome.CALL_LIMIT, outcome.CONVERGED, outcome.FAILED_TO_START,
                                                  outcome.STOPPED]
