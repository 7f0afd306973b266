// Without systemd there is no journal: no descriptor is its stream.
#include "report/journal_stream.h"

bool isJournalStream(int /*fd*/) { return false; }
