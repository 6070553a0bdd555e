/* Prints, in hex, the start record that the public header's helpers fill
 * for the inputs given on the command line:
 *   start_record_probe METHOD INNER HISTORY CURVATURE FORCING Y1 ... Y7
 * CURVATURE and FORCING are read as the extended reals nearest them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvesk/TaskRecord.h"

static void WriteExtended(uint8_t* field, const char* text) {
  long double value = strtold(text, NULL);
  memcpy(field, &value, TARVESK_EXTENDED_SIZE);
}

int main(int argc, char** argv) {
  TarveskStartInputs inputs;
  TaskRecord record;
  const unsigned char* bytes = (const unsigned char*)&record;
  size_t i;
  if (argc != 6 + TARVESK_CONTROL_POINTS) {
    fprintf(stderr, "usage: %s METHOD INNER HISTORY CURVATURE FORCING Y1 ... Y7\n", argv[0]);
    return 2;
  }
  TarveskDefaultStartInputs(&inputs);
  inputs.MethodCode = atoi(argv[1]);
  inputs.InnerStepLimit = atoi(argv[2]);
  inputs.HistoryDepth = atoi(argv[3]);
  WriteExtended(inputs.CurvatureConstant, argv[4]);
  WriteExtended(inputs.ForcingLimit, argv[5]);
  for (i = 0; i < TARVESK_CONTROL_POINTS; ++i) inputs.Y[i] = strtod(argv[6 + i], NULL);
  TarveskFillStartRecord(&record, &inputs);
  for (i = 0; i < sizeof record; ++i) printf("%02x", bytes[i]);
  printf("\n");
  return 0;
}
