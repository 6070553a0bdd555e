/* A host linked to the library at build time (-lTarvesk, the CMake target
   Tarvesk::Tarvesk, or on Windows an import library). Starts one task and
   prints its first record, which holds the initial guess 0.035: Y about 178
   at every point. Written in C89. */
#include <stdio.h>

#include "tarvesk/TaskRecord.h"

int main(void) {
  TarveskStartInputs inputs;
  TaskRecord record;
  TarveskDefaultStartInputs(&inputs);
  TarveskFillStartRecord(&record, &inputs);
  StartFirst(&record);
  printf("iteration count %d, points %d, Y1 %.4f\n", (int)record.IterationCount, (int)record.PointCount,
         record.Points[1].Y);
  return record.IterationCount == 1 ? 0 : 1;
}
