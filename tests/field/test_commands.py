"""tarvesk simulate and tarvesk calibrate on the worked example: the files
they write, the result's keys, and the fit of a second event."""
import csv
import json
import os
import pathlib
import subprocess

PROGRAM = os.environ["TARVESK_PROGRAM"]
EXAMPLES = pathlib.Path(os.environ["TARVESK_FIELD_EXAMPLES"])
TRUTH = "0.030,0.040,0.032,0.045,0.028"


def simulate(tmp_path, name, reach="reach.toml", seed=1, noise="0.01"):
    out = tmp_path / name
    subprocess.run([PROGRAM, "simulate", str(EXAMPLES / reach), "--roughness", TRUTH, "--gauges", "0,30",
                    "--noise", noise, "--seed", str(seed), "-o", str(out)], check=True, capture_output=True,
                   timeout=120)
    return out


def test_simulate_writes_the_same_observations_for_a_seed_and_other_noise_for_another(tmp_path):
    first = simulate(tmp_path, "a.csv").read_text()
    assert simulate(tmp_path, "b.csv").read_text() == first
    assert simulate(tmp_path, "c.csv", seed=2).read_text() != first
    exact = {(r["gauge_km"], r["time_s"]): float(r["depth_m"])
             for r in csv.DictReader(simulate(tmp_path, "d.csv", noise="0").open())}
    noisy = list(csv.DictReader(open(tmp_path / "a.csv")))
    assert len(noisy) == len(exact) == 200 and noisy[0]["sd_m"] == "0.01"
    deviations = [float(r["depth_m"]) - exact[(r["gauge_km"], r["time_s"])] for r in noisy]
    rms = (sum(d * d for d in deviations) / len(deviations)) ** 0.5
    assert 0.008 < rms < 0.012


def test_calibrate_writes_its_result_tables_and_plots_and_fits_a_second_event(tmp_path):
    obs = simulate(tmp_path, "obs.csv")
    event = simulate(tmp_path, "event2.csv", reach="event2.toml", seed=3)
    out = tmp_path / "out"
    run = subprocess.run([PROGRAM, "calibrate", str(EXAMPLES / "reach.toml"), str(obs), "--validate", str(event),
                          "--validate-reach", str(EXAMPLES / "event2.toml"), "--out", str(out), "--json"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "calibrate: iteration 1," in run.stderr  # the progress line
    result = json.loads(run.stdout)
    assert result == json.loads((out / "result.json").read_text())
    assert result["success"] and result["status"] in (1, 2, 3)
    assert [p["name"] for p in result["parameters"]] == ["km 0-6", "km 6-12", "km 12-18", "km 18-24", "km 24-30"]
    for p, used in zip(result["parameters"], map(float, TRUTH.split(","))):
        assert abs(p["estimate"] - used) < 4 * p["sd"]
    assert result["identifiability"]["rank"] == 5
    assert [f["gauge_km"] for f in result["validation"]["fit"]] == [0.0, 30.0]
    assert all(0.005 < f["rms_m"] < 0.02 for f in result["validation"]["fit"])
    for name in ("parameters.csv", "fit.csv", "stage.svg", "residuals.svg", "roughness.svg", "identifiability.svg",
                 "singular-vectors.svg", "validation.svg"):
        assert (out / name).stat().st_size > 0, name
    assert 'data-series="observed-30"' in (out / "stage.svg").read_text()


def test_calibrate_judges_a_zone_by_the_sd_against_its_own_bounds(tmp_path):
    # Two gauges determine km 12-18 to an sd of about 0.0014 at 1 cm: within a range of 0.006 (a band of two sd
    # either side is narrower than it), not within a range of 0.004.
    obs = simulate(tmp_path, "obs.csv")
    text = (EXAMPLES / "reach.toml").read_text()
    for lower, upper, determined in [(0.028, 0.034, True), (0.029, 0.033, False)]:
        reach = tmp_path / f"reach-{determined}.toml"
        reach.write_text(text + f"lower = [0.0, 0.0, {lower}, 0.0, 0.0]\nupper = [0.1, 0.1, {upper}, 0.1, 0.1]\n")
        out = tmp_path / f"out-{determined}"
        run = subprocess.run([PROGRAM, "calibrate", str(reach), str(obs), "--out", str(out), "--quiet"],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == (0 if determined else 1), run.stdout + run.stderr
        result = json.loads((out / "result.json").read_text())
        assert result["converged"] and result["success"] == determined
        zone = result["parameters"][2]
        assert zone["name"] == "km 12-18" and lower < zone["estimate"] < upper
        assert zone["determined"] == determined
        assert all(p["determined"] for i, p in enumerate(result["parameters"]) if i != 2)
        rows = list(csv.DictReader((out / "parameters.csv").open()))
        assert [r["determined"] for r in rows] == ["true" if p["determined"] else "false" for p in result["parameters"]]
        table = [line for line in run.stdout.splitlines() if line.startswith("km 12-18")]
        assert table and table[0].endswith("not determined") != determined
        undetermined = [w for w in result["warnings"] if "km 12-18" in w]
        if determined:
            assert undetermined == []
        else:
            assert len(undetermined) == 1 and undetermined[0].startswith("the data do not determine km 12-18: ")
            assert f"[{lower:g}, {upper:g}]" in undetermined[0]
