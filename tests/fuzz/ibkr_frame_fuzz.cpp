// libFuzzer entry for the TWS client's reading path (see ibkr_frame_harness.h).
#include "fuzz_entry.h"
#include "ibkr_frame_harness.h"

VANTOREL_FUZZ_ENTRY("ibkr frame", vantorel::fuzz::check_ibkr_frame)
