// The reach's geometry and the reference curve as the task library sees it:
// host values y stand for the roughness n = scale * y + offset; the seven
// control points lie at nodes 0, 2, ..., 12 and a uniform cubic spline
// through them, end points doubled, gives the 13 node values.
"use strict";

const TarveskCurve = (() => {
  const SCALE = 0.00011236;
  const OFFSET = 0.015;
  const NODES = 13;
  const POINTS = 7;
  const NODE_KM = 1.66666667;
  const LOWEST_N = 0;
  const HIGHEST_N = 0.1;

  const hostToN = (y) => SCALE * y + OFFSET;
  const nToHost = (n) => (n - OFFSET) / SCALE;
  const nodeKm = (node) => node * NODE_KM;
  const pointKm = (point) => nodeKm(2 * point);  // point 0..6

  // Node values in host units (the map to n is affine, so the spline may be
  // taken in either). Node 2i is point i; the node half-way between points
  // s and s+1 is (-y[s-1] + 9 y[s] + 9 y[s+1] - y[s+2]) / 16, where the
  // curve's end points stand in for the missing neighbours.
  function nodes(curve) {
    const at = (i) => curve[Math.min(Math.max(i, 0), POINTS - 1)];
    const out = new Array(NODES);
    for (let i = 0; i < POINTS; ++i) out[2 * i] = curve[i];
    for (let s = 0; s < POINTS - 1; ++s) {
      out[2 * s + 1] = (-at(s - 1) + 9 * at(s) + 9 * at(s + 1) - at(s + 2)) / 16;
    }
    return out;
  }

  const reachable = (y) => {
    const n = hostToN(y);
    return n >= LOWEST_N && n <= HIGHEST_N;
  };

  // A roughness outside the range, with digits enough to show it outside.
  function shownOutside(n) {
    for (let digits = 4; digits <= 17; ++digits) {
      const text = n.toPrecision(digits);
      if (!(Number(text) >= LOWEST_N && Number(text) <= HIGHEST_N)) return text;
    }
    return String(n);
  }

  // Why a curve cannot be run, or "" when it can.
  function problem(curve) {
    for (let i = 0; i < POINTS; ++i) {
      if (!Number.isFinite(curve[i])) return `Point ${i + 1}: not a number.`;
      if (!reachable(curve[i])) {
        return `Point ${i + 1}: host value ${curve[i]} is roughness ${shownOutside(hostToN(curve[i]))}, ` +
               `outside the reachable range 0 to 0.1.`;
      }
    }
    const n = nodes(curve);
    for (let j = 1; j < NODES; j += 2) {
      if (!reachable(n[j])) {
        return `Between points ${(j + 1) / 2} and ${(j + 3) / 2} the interpolated roughness at ` +
               `${nodeKm(j).toFixed(2)} km is ${shownOutside(hostToN(n[j]))}, outside the reachable range 0 to 0.1.`;
      }
    }
    return "";
  }

  return {
    SCALE, OFFSET, NODES, POINTS, LOWEST_N, HIGHEST_N,
    LOWEST_HOST: nToHost(LOWEST_N), HIGHEST_HOST: nToHost(HIGHEST_N),
    hostToN, nToHost, nodeKm, pointKm, nodes, problem,
  };
})();
