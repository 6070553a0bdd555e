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
the roughness of every node at the reference (the calibration starts
there), each set-up made by tarvesk.field.system_reach.
    python3 system_setups.py [curve]"""
import sys

import numpy as np

import tarvesk

curve = sys.argv[1] if len(sys.argv) > 1 else "varied"
setups = {
    "twin": dict(initial="twin"),
    "equilibrium": dict(initial="equilibrium"),
    "flood": dict(initial="equilibrium", inflow=("flood", 207.0, 10), levels=100),
}
print(f"curve {curve}: two end gauges, every level, 1 cm")
for name, setup in setups.items():
    reach = tarvesk.field.system_reach(curve, **setup)
    solve = reach.solve(reach.reference)
    fit = tarvesk.calibrate(reach, tarvesk.field.observe_ends(reach, reach.reference))
    sd = np.asarray(fit.sd, dtype=float)
    shown = " ".join("inf" if not np.isfinite(s) else f"{s:.2g}" for s in sd)
    print(f"{name:12s} rank {fit.rank:2d}  volume error {float(solve.volume_balance['relative_to_inflow']):+.2%}"
          f"  sd per node: {shown}")
