#ifndef TORVEL_QEL_HALVEX_LAST_ERROR_H
#define TORVEL_QEL_HALVEX_LAST_ERROR_H

/// \file
/// Why the last endpoint operation on the calling thread failed.
///
/// Start, Bind, Connect, Send, SendResult, WaitForMessage and SendAndWait
/// record a reason on every way they fail and clear it when they succeed.
/// Nothing else changes: their results, the records and the texts on the wire
/// are the same with or without a look at the reason. The reason belongs to
/// the calling thread, so a call on another thread neither sees nor changes
/// it. Stop() leaves it alone.
///
///     if (client->Start(details) != 0)
///         std::cerr << "start: " << LastErrorMessage() << '\n';
///
/// Reading the reason allocates nothing and never fails, also from a
/// thread-local destructor or an atexit handler.

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// The kind of failure. The numbers are stable: new kinds get new numbers.
enum class FailureReason : int {
    /// The last operation succeeded, or none has run on this thread.
    None = 0,
    /// "called on a thread that is not the communication thread".
    WrongThread = 1,
    /// "stopped": the endpoint was stopping at entry, or a Stop() ended the
    /// call.
    Stopped = 2,
    /// "bind <address>: <system error>".
    BindRefused = 3,
    /// The client found no broker address: "no socket name published at
    /// <where the value is>", "no machine-wide data folder", or a method that
    /// is neither 0 (TCP) nor 1 (ipc).
    NoBrokerAddress = 4,
    /// "connect <address>: <system error>".
    ConnectRefused = 5,
    /// "handshake with <address>: ...": no reply in time, or an answer that
    /// names no callback address.
    HandshakeFailed = 6,
    /// "send: ...": the message could not be sent; for a server's SendResult
    /// with no request waiting for an answer, "nothing to answer: ...".
    SendFailed = 7,
    /// "receive: ..." or "poll: ...": the messaging library failed the wait.
    ReceiveFailed = 8,
    /// "timed out after <N> ms": nothing arrived within the time limit.
    TimedOut = 9,
    /// "reply carried guid <X>, expected <Y>": SendAndWait dropped a reply
    /// to another request.
    ForeignReply = 10,
    /// "unreadable message: <the reader's error>": a frame arrived that is
    /// not an envelope.
    UnreadableMessage = 11,
};

/// The reason the last operation on this thread failed; None after a
/// success.
QELHALVEX_API FailureReason LastErrorReason() noexcept;

/// What was tried and what went wrong, as one line of text; empty after a
/// success. The text stays valid until the next operation on this thread.
/// Long texts are cut at 1023 bytes.
QELHALVEX_API const char* LastErrorMessage() noexcept;

/// A short name for `reason` ("timed out", "wrong thread", ...), for logs.
QELHALVEX_API const char* FailureReasonName(FailureReason reason) noexcept;

} // namespace Torvel::Qel::Halvex

#endif
