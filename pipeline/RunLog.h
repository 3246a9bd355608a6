#pragma once
// The log of a run: the engine's and the pipeline's step and timing lines go
// to the record's log callback (DenoiseParameter::log), never to standard
// output. A record without one drops them, unformatted.
//
// Threads: a callback is called from the run's threads, one line at a time for
// one run, but two runs may call theirs at once.

#include "DenoiseParameter.h"

class ResultSink;

// Points the record's log callback at `sink` when the sink logs
// (ResultSink::logs); otherwise the record has none.
void connectRunLog(DenoiseParameter& param, ResultSink* sink);

// A log callback that writes each line to standard output (`--verbose` of the
// benches); the context is unused.
void logLineToStdout(void* context, const char* line);
