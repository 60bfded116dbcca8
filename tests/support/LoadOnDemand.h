#pragma once

// A loaded machine's conditions on demand. On a busy machine the GUI thread is held for seconds
// at a time (the software-rendered render thread, the sanitizers, other processes) and animations
// and transitions run long; races that show only there used to be found by chance. With
// NIMBREL_TEST_LOAD=<seed> in its environment, a test program holds its main thread now and then
// for a random span, from tens of milliseconds to a few seconds, and runs its animations
// NIMBREL_TEST_LOAD_SLOWDOWN times slower (default 5). Spans and pauses come from the seed, which
// the program prints first, so that a failure can be run again. Without the variable nothing
// changes.
//
// Every program linked with the test-support library starts it when its application object is
// made (TestSupport.cpp registers it); nothing needs calling.
namespace nimbrel::test {

void startLoadOnDemand();

} // namespace nimbrel::test
