/* Compiled, not run: the public header under the strictest C and C++
   dialects a host may use. The conversions are called so that their bodies
   are checked too. */
#include "tarvesk/TaskRecord.h"

double TarveskHeaderRoundTrip(double value) {
  uint8_t field[TARVESK_EXTENDED_SIZE];
  TaskRecord record;
  TarveskStartInputs inputs;
  TarveskDefaultStartInputs(&inputs);
  TarveskFillStartRecord(&record, &inputs);
  TarveskDoubleToExtended(value, field);
  return TarveskExtendedToDouble(field) + TarveskExtendedToDouble(record.CurvatureConstant);
}
