"""Bad reach files and observation files: each gives a message naming the
file, the line and the field, exit status 2, and writes nothing."""
import os
import pathlib
import subprocess

import pytest

PROGRAM = os.environ["TARVESK_PROGRAM"]
EXAMPLE = pathlib.Path(os.environ["TARVESK_FIELD_EXAMPLES"]) / "reach.toml"
GOOD_OBS = "gauge_km,time_s,depth_m\n0,0,2.9\n0,120,2.95\n30,0,2.1\n"


def reach_with(replace, by):
    text = EXAMPLE.read_text()
    assert replace in text
    return text.replace(replace, by, 1)


def line_of(text, needle):
    return next(i for i, line in enumerate(text.splitlines(), 1) if needle in line)


REACH_CASES = [
    # (name, old text, new text, field, text on the line, words of the message)
    ("negative width", "width = 45.0", "width = -45.0", "reach.width", "width = -45.0", "negative width"),
    ("negative slope", "bed_slope = 0.0002", "bed_slope = -0.0002", "reach.bed_slope", "bed_slope", "negative bed slope"),
    ("Courant broken", "step = 120.0", "step = 900.0", "time.step", "step = 900.0", "Courant condition"),
    ("unknown condition", 'condition = "normal_depth"', 'condition = "weir"', "downstream.condition", "weir", "not one of"),
    ("misspelt key", "nodes = 25", "nodes = 25\ngravty = 9.81", "reach.gravty", "gravty", "unknown key"),
    ("zones with a gap", 'from_km = 12.0, to_km = 18.0', 'from_km = 13.0, to_km = 18.0', "roughness.zones.from_km",
     "from_km = 13.0", "without a gap"),
    ("unknown parametrisation", 'parameters = "zones"', 'parameters = "spline"', "roughness.parameters", "spline",
     "not one of nodes, zones, control_points"),
    ("zones with control points", 'parameters = "zones"', 'parameters = "control_points"', "roughness.zones",
     "zones = [", "take no zones"),
]


@pytest.mark.parametrize("name,old,new,field,on_line,words", REACH_CASES, ids=[c[0] for c in REACH_CASES])
def test_a_bad_reach_file_names_file_line_and_field(tmp_path, name, old, new, field, on_line, words):
    reach = tmp_path / "reach.toml"
    text = reach_with(old, new)
    reach.write_text(text)
    obs = tmp_path / "obs.csv"
    obs.write_text(GOOD_OBS)
    out = tmp_path / "out"
    run = subprocess.run([PROGRAM, "calibrate", str(reach), str(obs), "--out", str(out)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 2, run.stderr
    assert f"{reach}:{line_of(text, on_line)}: {field}: " in run.stderr
    assert words in run.stderr
    assert not out.exists()


OBS_CASES = [
    # (name, file text, line, field, words)
    ("misnamed column", "gauge_km,time_s,depth\n0,0,2.9\n", 1, "depth", "unknown column"),
    ("missing column", "gauge_km,depth_m\n0,2.9\n", 1, "time_s", "missing column"),
    ("unsorted times", "gauge_km,time_s,depth_m\n0,240,2.9\n0,120,2.9\n", 3, "time_s", "not increasing"),
    ("duplicated time", "gauge_km,time_s,depth_m\n0,120,2.9\n0,120,2.9\n", 3, "time_s", "given twice"),
    ("gauge outside the reach", "gauge_km,time_s,depth_m\n0,0,2.9\n31,0,2.9\n", 3, "gauge_km", "outside the reach"),
    ("NaN depth", "gauge_km,time_s,depth_m\n0,0,nan\n", 2, "depth_m", "not a finite depth"),
    ("negative depth", "gauge_km,time_s,depth_m\n0,0,-1.5\n", 2, "depth_m", "negative depth"),
    ("time after the solve", "gauge_km,time_s,depth_m\n0,0,2.9\n0,99999,2.9\n", 3, "time_s", "after the end"),
    ("bad sd", "gauge_km,time_s,depth_m,sd_m\n0,0,2.9,0\n", 2, "sd_m", "standard deviation"),
]


@pytest.mark.parametrize("name,text,line,field,words", OBS_CASES, ids=[c[0] for c in OBS_CASES])
def test_a_bad_observations_file_names_file_line_and_field(tmp_path, name, text, line, field, words):
    obs = tmp_path / "obs.csv"
    obs.write_text(text)
    out = tmp_path / "out"
    run = subprocess.run([PROGRAM, "calibrate", str(EXAMPLE), str(obs), "--out", str(out)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 2, run.stderr
    assert f"{obs}:{line}: {field}: " in run.stderr
    assert words in run.stderr
    assert not out.exists()


def test_a_flow_that_fails_says_where(tmp_path):
    # A steep, shallow reach with a tiny base flow drains dry at the start.
    reach = tmp_path / "reach.toml"
    reach.write_text(reach_with("flood = { base = 100.0, peak = 400.0, start = 0.0, duration = 5400.0 }",
                                "flood = { base = 100.0, peak = 400.0, start = 0.0, duration = 5400.0 }")
                     .replace("start = 0.035", "start = 0.035\nupper = 0.1"))
    obs = tmp_path / "obs.csv"
    obs.write_text(GOOD_OBS)
    run = subprocess.run([PROGRAM, "simulate", str(reach), "--roughness", "0.5", "-o", str(tmp_path / "o.csv")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 2, run.stderr
    assert "km" in run.stderr and str(reach) in run.stderr
