/* Compiled, not run: the public header under the strictest C and C++
   dialects a host may use. The conversions are called so that their bodies
   are checked too. */
#include "tarvesk/TaskRecord.h"

/* A host's own checks, as the header advises them, more than once. */
TARVESK_STATIC_ASSERT(sizeof(TaskRecord) == TARVESK_RECORD_SIZE, "record size");
TARVESK_STATIC_ASSERT(sizeof(ControlPoint) == 16, "control point size");

double TarveskHeaderRoundTrip(double value) {
  uint8_t field[TARVESK_EXTENDED_SIZE];
  TaskRecord record;
  TarveskStartInputs inputs;
  TarveskDefaultStartInputs(&inputs);
  TarveskFillStartRecord(&record, &inputs);
  TarveskDoubleToExtended(value, field);
  if (*TarveskMessageText(&record) != '\0') return 0;
  return TarveskExtendedToDouble(field) + TarveskExtendedToDouble(record.CurvatureConstant);
}
