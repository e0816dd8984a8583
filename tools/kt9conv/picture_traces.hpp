// libjxl, as Debian builds it, writes a line to standard error for each step
// of a failure it unwinds ("./lib/jxl/decode.cc:2143: missing input"), and no
// call turns that off. While a TracesDropped lives, standard error goes
// through a pipe that drops those lines and passes every other one on.
#pragma once

namespace kt9::conv {

// Standard error filtered from its making to its end, on any number of
// threads at once: the first one to start it turns it on, the last one to
// end turns it off, and what reached the pipe by then has been passed on.
class TracesDropped {
  public:
    TracesDropped();
    ~TracesDropped();
    TracesDropped(const TracesDropped&) = delete;
    TracesDropped& operator=(const TracesDropped&) = delete;
};

}  // namespace kt9::conv
