// The wire trace: lines for troubleshooting, stamped with the milliseconds since
// the trace began.

#include <cstdio>

#include "downloader/link/download_link.h"

namespace dravik {

void DownloadLink::SetTrace(TraceSink* sink) {
  m_trace = sink;
  m_traceStartMs = m_clock.TickCount();
}

void DownloadLink::Trace(const std::string& event) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%8u ", m_clock.TickCount() - m_traceStartMs);
  m_trace->WriteLine(stamp + event);
}

}  // namespace dravik
