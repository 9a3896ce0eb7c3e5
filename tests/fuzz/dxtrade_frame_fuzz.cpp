// libFuzzer entry for the DXtrade push path (see dxtrade_frame_harness.h).
#include "dxtrade_frame_harness.h"
#include "fuzz_entry.h"

VANTOREL_FUZZ_ENTRY("dxtrade frame", vantorel::fuzz::check_dxtrade_frame)
