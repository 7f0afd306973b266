// Whether a descriptor is the systemd journal's stream: systemd names the
// stream it connects to a service's standard output in JOURNAL_STREAM as
// "DEVICE:INODE", and a descriptor whose fstat() shows both is it (an
// inherited variable with output redirected elsewhere does not match).
#pragma once

bool isJournalStream(int fd);
