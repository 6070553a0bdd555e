/* Prints the version of the header it was compiled with, as text and from
   its three numbers, and the version of the library it is linked with:

     header 1.2.0 (1.2.0, 10200), library 1.2.0 */
#include <stdio.h>

#include "tarvesk/TaskRecord.h"

int main(void) {
  printf("header %s (%d.%d.%d, %d), library %s\n", TARVESK_VERSION_STRING, TARVESK_VERSION_MAJOR,
         TARVESK_VERSION_MINOR, TARVESK_VERSION_PATCH, TARVESK_VERSION_NUMBER, TarveskVersion());
  return 0;
}
