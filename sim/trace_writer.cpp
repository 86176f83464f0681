/*
 * Writes each access or event as one line of text or JSON. attach() picks one of the two callbacks
 * by normalized_ and must run before the config is copied into a Simulator.
 */
#include "trace_writer.h"

namespace sim {

void TraceWriter::attach(SimConfig &config) {
    // The lambdas hold this, so the writer must outlive the runs that use the config.
    if (normalized_)
        config.onEvent = [this](const chip::Event &e, const std::string &f) { event(e, f); };
    else
        config.onAccess = [this](const chip::Access &a, const std::string &f) { access(a, f); };
}

void TraceWriter::access(const chip::Access &a, const std::string &function) {
    if (beforeLine_)
        beforeLine_();
    out_ << (format_ == TraceFormat::Jsonl ? chip::accessJson(a, function)
                                           : chip::formatAccess(a, function))
         << '\n';
}

void TraceWriter::event(const chip::Event &e, const std::string &function) {
    if (beforeLine_)
        beforeLine_();
    out_ << (format_ == TraceFormat::Jsonl ? chip::eventJson(e, function)
                                           : chip::formatEvent(e, function))
         << '\n';
}

} // namespace sim
