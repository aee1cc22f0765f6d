#pragma once
// The commands of vexaro-cli; each returns the exit status.
#include "cli_options.h"

int RunRecord(const CLI_OPTIONS& options);
int RunReplay(const CLI_OPTIONS& options);
int RunSnapshot(const CLI_OPTIONS& options);
int RunWatch(const CLI_OPTIONS& options);
int RunFindings(const CLI_OPTIONS& options);
int RunCompare(const CLI_OPTIONS& options);
// A recording folder's series as OpenMetrics text, for Prometheus's block import.
int RunExport(const CLI_OPTIONS& options);
int RunFinish(const CLI_OPTIONS& options);
int RunAt(const CLI_OPTIONS& options);
// Where this build lacks prometheus-cpp (Windows among them) it only says so.
int RunServe(const CLI_OPTIONS& options);
