"""Checks the plots that `tarvesk compare` wrote into a directory.

Each file must parse as SVG and hold one series per method (and the
reference, on the roughness plot), with points inside the drawing.

usage: check_plots.py DIR
"""
import math
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
METHODS = [f"method-{m}" for m in range(7)]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def points_of(polyline):
    pairs = []
    for token in polyline.get("points", "").split():
        x, y = token.split(",")
        pairs.append((float(x), float(y)))
    return pairs


def load(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        fail(f"{path} does not parse: {e}")
    if root.tag != SVG + "svg":
        fail(f"{path}: root element is {root.tag}, not svg")
    width, height = float(root.get("width")), float(root.get("height"))
    frame = root.find(f".//{SVG}rect[@class='frame']")
    if frame is None:
        fail(f"{path}: no plot frame")
    box = tuple(float(frame.get(k)) for k in ("x", "y", "width", "height"))
    return root, width, height, box


def series(root, path):
    found = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") == "series":
            name = g.get("data-series")
            if name in found:
                fail(f"{path}: series {name} appears twice")
            found[name] = [p for line in g.findall(SVG + "polyline") for p in points_of(line)]
    return found


def inside(path, name, pts, box):
    x0, y0, w, h = box
    for x, y in pts:
        if not (math.isfinite(x) and math.isfinite(y)):
            fail(f"{path}: {name} has a point that is not finite")
        if not (x0 - 0.01 <= x <= x0 + w + 0.01 and y0 - 0.01 <= y <= y0 + h + 0.01):
            fail(f"{path}: {name} has the point ({x}, {y}) outside the plot area {box}")


def legend_texts(root):
    for g in root.iter(SVG + "g"):
        if g.get("class") == "legend":
            return ["".join(t.itertext()) for t in g.iter(SVG + "text")]
    return []


def check_history(path):
    root, _, _, box = load(path)
    found = series(root, path)
    if sorted(found) != METHODS:
        fail(f"{path}: series {sorted(found)}, expected {METHODS}")
    starts = set()
    for name in METHODS:
        pts = found[name]
        if len(pts) < 2:
            fail(f"{path}: {name} has {len(pts)} points")
        inside(path, name, pts, box)
        xs = [x for x, _ in pts]
        if xs != sorted(xs):
            fail(f"{path}: {name} does not run forward in the iteration")
        starts.add((round(pts[0][0], 2), round(pts[0][1], 2)))
    # Every method starts from the same initial guess: one common first point.
    if len(starts) != 1:
        fail(f"{path}: the methods start at different points {sorted(starts)}")
    # A log axis labels its ticks as powers of ten.
    y_axis = next(g for g in root.iter(SVG + "g") if g.get("class") == "y-axis")
    labels = ["".join(t.itertext()) for t in y_axis.iter(SVG + "text")]
    powers = [l for l in labels if re.fullmatch("10[\u2212]?[0-9]+", l)]
    if len(powers) < 2:
        fail(f"{path}: y tick labels {labels} are not powers of ten")
    texts = legend_texts(root)
    for m in range(7):
        if not any(t.startswith(f"{m} ") for t in texts):
            fail(f"{path}: no legend entry for method {m} in {texts}")


def check_roughness(path):
    root, _, _, box = load(path)
    found = series(root, path)
    for name in ["reference"] + METHODS:
        if name not in found:
            fail(f"{path}: no series {name}")
        inside(path, name, found[name], box)
    if len(found["reference"]) != 13:
        fail(f"{path}: the reference has {len(found['reference'])} nodes, expected 13")
    # Each method's curve is the task's 13 nodes where it ended, at the
    # reference's node positions.
    for name in METHODS:
        if len(found[name]) != 13:
            fail(f"{path}: {name} has {len(found[name])} nodes, expected the task's 13")
        if [round(x, 2) for x, _ in found[name]] != [round(x, 2) for x, _ in found["reference"]]:
            fail(f"{path}: {name} is not drawn at the nodes")
    x_ref = [x for x, _ in found["reference"]]
    if abs(x_ref[0] - box[0]) > 0.01 or abs(x_ref[-1] - (box[0] + box[2])) > 0.01:
        fail(f"{path}: the reference does not span the reach from 0 to 20 km")
    texts = legend_texts(root)
    if not any(t.startswith("reference") for t in texts):
        fail(f"{path}: no legend entry for the reference")


def main():
    if len(sys.argv) != 2:
        fail("usage: check_plots.py DIR")
    d = sys.argv[1]
    check_history(f"{d}/error-norm.svg")
    check_history(f"{d}/functional.svg")
    check_roughness(f"{d}/roughness.svg")
    print("plots ok")


if __name__ == "__main__":
    main()
