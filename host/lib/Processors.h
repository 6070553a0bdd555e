#pragma once

namespace tarvesk::host {

// Processors this process may run on: its CPU affinity, which taskset, a
// container or a batch system can make fewer than the machine has. Every
// default that sizes work by processors takes it from here.
int UsableProcessors();

}  // namespace tarvesk::host
