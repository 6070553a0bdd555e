#!/bin/sh
# Makes the worked example with tarvesk: observations of the roughness
# 0.030, 0.040, 0.032, 0.045, 0.028 (zones from upstream) with 1 cm noise at
# two gauges and at five, a second event for validation, and the two
# calibrations with their plots (SVG, and PNG for reading here).
#   TARVESK=path/to/tarvesk sh make_example.sh
set -e
cd "$(dirname "$0")"
TARVESK=${TARVESK:-../../build/host/tarvesk}
truth=0.030,0.040,0.032,0.045,0.028
"$TARVESK" simulate reach.toml --roughness $truth --gauges 0,30 --noise 0.01 --seed 1 -o two-gauges.csv
"$TARVESK" simulate reach.toml --roughness $truth --gauges 0,7.5,15,22.5,30 --noise 0.01 --seed 2 -o five-gauges.csv
"$TARVESK" simulate event2.toml --roughness $truth --gauges 0,30 --noise 0.01 --seed 3 -o event2.csv
for set in two-gauges five-gauges; do
  "$TARVESK" calibrate reach.toml $set.csv --validate event2.csv --validate-reach event2.toml --out $set --quiet \
    > $set.txt || true
  for svg in $set/*.svg; do rsvg-convert "$svg" -o "${svg%.svg}.png"; done
done
