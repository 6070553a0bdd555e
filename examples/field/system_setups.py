"""The system's channel (20 km, 30 m, slope 0.00015, 13 nodes, 107 m3/s)
with its reference roughness of a named curve, seen by gauges at its two
ends with 1 cm noise, in three set-ups of level 0 and the inflow:

  twin         level 0 the reference's own Runge-Kutta profile, 107 m3/s at
               both ends, 22 levels (the system's own study);
  equilibrium  level 0 the scheme's own steady state of the roughness
               solved for, 107 m3/s in, uniform flow out, 22 levels;
  flood        the same steady state, then 107 + 100 sin^2 over 10 levels
               in, seen for 100 levels.

It prints the numerical rank of what the gauges see and the posterior sd of
the roughness of every node at the reference (the calibration starts there).
    python3 system_setups.py [curve]"""
import sys

import numpy as np

import tarvesk

curve = sys.argv[1] if len(sys.argv) > 1 else "varied"
reference = tarvesk.Model(curve).reference
system_step = float(tarvesk.Model(curve).flow(reference).time[1])
roughness = [float(np.format_float_scientific(v, precision=20, unique=False)) for v in reference]
common = dict(reach=dict(length=20000.00004, width=30.0, bed_slope=0.00015, nodes=13, gravity=9.8156),
              roughness=dict(parameters="nodes", start=roughness))
setups = {
    "twin": dict(time=dict(levels=22, courant=0.9), upstream=dict(discharge=107.0),
                 downstream=dict(condition="discharge", discharge=107.0),
                 initial=dict(state="twin", upstream_depth=4.5, roughness=roughness)),
    "equilibrium": dict(time=dict(levels=22, step=system_step), upstream=dict(discharge=107.0),
                        downstream=dict(condition="normal_depth"), initial=dict(state="equilibrium")),
    "flood": dict(time=dict(levels=100, step=system_step),
                  upstream=dict(flood=dict(base=107.0, peak=207.0, start=0.0, duration=10 * system_step)),
                  downstream=dict(condition="normal_depth"), initial=dict(state="equilibrium")),
}
print(f"curve {curve}: two end gauges, every level, 1 cm")
for name, tables in setups.items():
    reach = tarvesk.Reach(**common, **tables)
    solve = reach.solve(reference)
    times = solve.time
    obs = tarvesk.Observations(km=np.repeat([0.0, 20.00000004], reach.levels), time=np.tile(times, 2),
                               depth=np.concatenate([solve.depth[0], solve.depth[-1]]))
    fit = tarvesk.calibrate(reach, obs)
    sd = np.asarray(fit.sd, dtype=float)
    shown = " ".join("inf" if not np.isfinite(s) else f"{s:.2g}" for s in sd)
    print(f"{name:12s} rank {fit.rank:2d}  volume error {float(solve.volume_balance['relative_to_inflow']):+.2%}"
          f"  sd per node: {shown}")
