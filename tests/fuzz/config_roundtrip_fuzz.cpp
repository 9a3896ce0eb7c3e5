// libFuzzer entry for the configuration file's read and write (see config_roundtrip_harness.h).
#include "config_roundtrip_harness.h"
#include "fuzz_entry.h"

VANTOREL_FUZZ_ENTRY("config round trip", vantorel::fuzz::check_config_roundtrip)
