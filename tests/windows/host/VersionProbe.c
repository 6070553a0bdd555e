/*
 * Prints the version resource of each file named on the command line as
 * Windows reads it (GetFileVersionInfo, as Explorer's Details tab does):
 *
 *   version_probe.exe FILE...
 *   FILE: FileVersion 1.1.0, ProductVersion 1.1.0, fixed 1.1.0.0, OriginalFilename Tarvesk.dll
 *
 * Exits with 1 when a file has no version resource.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const char* Text(void* info, const char* name) {
  char query[128];
  char* value = NULL;
  UINT length = 0;
  sprintf(query, "\\StringFileInfo\\040904B0\\%s", name);
  if (!VerQueryValueA(info, query, (void**)&value, &length) || length == 0) return "(none)";
  return value;
}

int main(int argc, char** argv) {
  int i, faults = 0;
  for (i = 1; i < argc; ++i) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[i], &ignored);
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (size == 0) {
      printf("%s: no version resource (error %lu)\n", argv[i], (unsigned long)GetLastError());
      ++faults;
      continue;
    }
    info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(argv[i], 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &length) || fixed == NULL) {
      printf("%s: unreadable version resource\n", argv[i]);
      ++faults;
      free(info);
      continue;
    }
    printf("%s: FileVersion %s, ProductVersion %s, fixed %lu.%lu.%lu.%lu, OriginalFilename %s\n", argv[i],
           Text(info, "FileVersion"), Text(info, "ProductVersion"), (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS), Text(info, "OriginalFilename"));
    free(info);
  }
  return faults == 0 ? 0 : 1;
}
