# What the example hosts print, on every platform: host runs method 1 on
# its curve, converged after 90 calls; linked_host prints the first record,
# the initial guess 0.035 (Y about 178).
set(expected_task "converged after 90 calls, iteration count 90, error norm 0.068466, functional 0.002115354, point 7 at X 100.92")
set(expected_first_record "iteration count 1, points 7, Y1 177.9993")
