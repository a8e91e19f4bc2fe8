// Scripted answers, one slot per core function: standing scripts (a status, a response, a text)
// that answer every call, or a sequence whose answers are taken one per call. Scripted bytes are
// never changed in place: a new script makes new bytes, and a call in flight keeps the old ones
// alive. The fast path reads a slot without the lock: benchmarks script before they start and not
// while they run.
#include <array>
#include <deque>

#include "standin.h"

namespace standin::scripts {
namespace {

// Guards every slot. Each function below that reads or writes `slots` holds it for its whole body,
// including `take_fast`.
std::mutex scripts_mutex;

// `slots` is a `std::array` indexed without a bounds check, so `fn` must be below
// `function_count`.
Slot& slot(Fn fn) { return slots[static_cast<int>(fn)]; }

// Returns 0 when the function's capabilities share any bit with `needed`, else -2. The setters
// return that code as it is; for example, `set_text` on a function without T gives -2.
int check(Fn fn, unsigned needed) { return (capabilities(fn) & needed) ? 0 : -2; }

// A null `data` sets the `null` flag and leaves the bytes empty whatever `size` says. `length` is
// stored as given, independent of the byte count. The setters build the payload before taking the
// lock, so the copy happens outside it.
std::shared_ptr<const Payload> make_payload(const char* data, std::size_t size, int length) {
    auto payload = std::make_shared<Payload>();
    payload->null = data == nullptr;
    payload->bytes.assign(data ? data : "", data ? size : 0);
    payload->length = length;
    return payload;
}

// A buffer shorter than the length it claims would let the reader run past our memory.
bool overstated(const char* data, std::size_t size, int length) {
    // For example, with `size` 4 and `length` 10 the setters return -3. A null `data` passes, and
    // so does a `length` of 0 or less.
    return data != nullptr && length > 0 && static_cast<std::size_t>(length) > size;
}

// `sequence_length` is reset with the queue because `report` uses it to number the answers still
// left.
void drop_sequence(Slot& target) {
    target.sequence.clear();
    target.sequence_length = 0;
}

void describe(std::string& out, const char* name, const std::string& what) {
    out.append("unused\t").append(name).append("\t").append(what).append("\n");
}

std::string describe_response(const Payload& response) {
    if (response.null) return "response NULL";
    return "response of " + std::to_string(response.bytes.size()) + " bytes";
}

}  // namespace

std::array<Slot, function_count> slots;

// The caller's `kept` takes shared ownership of the answer's payloads, so replacing a script
// mid-call cannot free bytes the call still reads. `answer` only points into `kept`, so it is
// valid only as long as `kept` lives.
Answer take(Fn fn, Kept& kept) {
    std::lock_guard lock(scripts_mutex);
    Slot& source = slot(fn);
    Answer answer;
    // A pending sequence answer wins over the standing scripts. Sequence answers carry no text, so
    // `kept.text` is emptied and a scripted text goes unanswered while a sequence is pending.
    if (!source.sequence.empty()) {
        SequenceAnswer next = std::move(source.sequence.front());
        source.sequence.pop_front();
        answer.status = next.status;
        kept.response = std::move(next.response);
        kept.text.reset();
    } else {
        answer.status = source.status;
        kept.response = source.response;
        kept.text = source.text;
        // The used flags only ever turn on here; each setter turns its own flag off, so `report`
        // lists a fresh script until a call takes it.
        source.status_used |= source.status.has_value();
        source.response_used |= source.response != nullptr;
        source.text_used |= source.text != nullptr;
    }
    answer.response = kept.response.get();
    answer.text = kept.text.get();
    answer.natural = &kept.natural;
    // Counts calls to Q functions that got neither a status nor a response; `report` prints the
    // total as an "unscripted" line.
    if ((capabilities(fn) & Q) && !answer.status && !answer.response) ++source.unscripted_calls;
    return answer;
}

// Reads only the standing response and text, never the sequence, and takes no ownership. The
// returned pointers stay valid only until a setter or `clear` replaces the slot's payload. The
// status and natural members are left empty.
Answer take_fast(Fn fn) {
    std::lock_guard lock(scripts_mutex);
    Slot& source = slot(fn);
    source.response_used |= source.response != nullptr;
    source.text_used |= source.text != nullptr;
    if ((capabilities(fn) & Q) && !source.status && !source.response) ++source.unscripted_calls;
    return {std::nullopt, source.response.get(), source.text.get(), nullptr};
}

// Dropping the sequence makes the new standing status the next answer. Any standing response is
// kept.
int set_status(Fn fn, int status) {
    if (int error = check(fn, S)) return error;
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    drop_sequence(target);
    target.status = status;
    target.status_used = false;
    return 0;
}

int set_response(Fn fn, const char* data, std::size_t size, int length) {
    if (int error = check(fn, R)) return error;
    if (overstated(data, size, length)) return -3;
    // The old response, if any, stays alive in every `Kept` that still shares it once the slot's
    // pointer moves on.
    auto response = make_payload(data, size, length);
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    drop_sequence(target);
    target.response = std::move(response);
    target.response_used = false;
    return 0;
}

// Unlike status and response, a new text leaves any pending sequence in place. The text is stored
// with a length of 0.
int set_text(Fn fn, const char* text, std::size_t size) {
    if (int error = check(fn, T)) return error;
    auto scripted = make_payload(text, size, 0);
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    target.text = std::move(scripted);
    target.text_used = false;
    return 0;
}

// `kind` goes through the same capability check as the setters. The standing text survives; only
// status, response and the queue are cleared.
int clear_sequence(Fn fn, Capability kind) {
    if (int error = check(fn, kind)) return error;
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    // A sequence replaces the standing status and response: once it is used up the function
    // answers as if unscripted.
    target.status.reset();
    target.response.reset();
    drop_sequence(target);
    return 0;
}

int add_to_sequence(Fn fn, const int* status, const char* data, std::size_t size, int length, bool response) {
    if (int error = check(fn, response ? R : S)) return error;
    if (overstated(data, size, length)) return -3;
    // A null `status` gives an answer with no status. With `response` false no payload is made,
    // though an overstated `data` is still refused.
    SequenceAnswer next{status ? std::optional<int>(*status) : std::nullopt,
                        response ? make_payload(data, size, length) : nullptr};
    std::lock_guard lock(scripts_mutex);
    Slot& target = slot(fn);
    target.sequence.push_back(std::move(next));
    // Counts every answer added since the last drop, used or not, so `report` can number the ones
    // left.
    ++target.sequence_length;
    return 0;
}

// Writes one tab-separated line per finding: unscripted call counts, standing scripts never taken,
// and each answer still queued.
std::string report() {
    std::string out;
    std::lock_guard lock(scripts_mutex);
    for (int index = 0; index < function_count; ++index) {
        const Slot& source = slots[index];
        const char* name = function_name(static_cast<Fn>(index));
        if (source.unscripted_calls > 0)
            out.append("unscripted\t")
                .append(name)
                .append("\t")
                .append(std::to_string(source.unscripted_calls))
                .append("\n");
        if (source.status && !source.status_used) describe(out, name, "status " + std::to_string(*source.status));
        if (source.response && !source.response_used) describe(out, name, describe_response(*source.response));
        if (source.text && !source.text_used) describe(out, name, "text");
        // For example, with `sequence_length` 5 and 2 answers left, `first_unused` is 3, so the
        // lines read "answer 4 of 5" and "answer 5 of 5".
        std::size_t first_unused = source.sequence_length - source.sequence.size();
        for (std::size_t i = 0; i < source.sequence.size(); ++i) {
            const SequenceAnswer& left = source.sequence[i];
            std::string what = "answer " + std::to_string(first_unused + i + 1) + " of " +
                               std::to_string(source.sequence_length) + " in sequence";
            if (left.status) what += ", status " + std::to_string(*left.status);
            if (left.response) what += ", " + describe_response(*left.response);
            describe(out, name, what);
        }
    }
    return out;
}

void clear() {
    std::lock_guard lock(scripts_mutex);
    // Value-initialising the array also zeroes the call counts, used flags and sequence lengths.
    slots = {};
}

}  // namespace standin::scripts
