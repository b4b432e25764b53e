/*
 * Reads and writes raw file descriptors through a QIODevice, reports stream failures on the error
 * device, and readies the standard streams at start-up. DescriptorDevice wraps the system calls,
 * retries when a call is interrupted, and turns failures into error strings that WriteOutput and
 * ReportInputFailure print. PrepareStandardStreams relies on open taking the lowest free number,
 * so a closed standard descriptor is filled before another file can take it.
 */
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace varnock::quoting {

namespace {

#ifdef _WIN32
long long SystemRead(int fd, char* data, long long size) {
    // The count is capped because _read and _write take an unsigned int; the callers' loops handle
    // a shorter transfer.
    return _read(fd, data, unsigned(std::min<long long>(size, INT_MAX)));
}
long long SystemWrite(int fd, const char* data, long long size) {
    return _write(fd, data, unsigned(std::min<long long>(size, INT_MAX)));
}
#else
long long SystemRead(int fd, char* data, long long size) {
    return ::read(fd, data, size_t(std::min<long long>(size, SSIZE_MAX)));
}
long long SystemWrite(int fd, const char* data, long long size) {
    return ::write(fd, data, size_t(std::min<long long>(size, SSIZE_MAX)));
}
#endif

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

DescriptorDevice::DescriptorDevice(int descriptor) : m_descriptor(descriptor) {}

qint64 DescriptorDevice::readData(char* data, qint64 maxSize) {
    if (maxSize <= 0 || m_atEnd) {
        return 0;
    }
    for (;;) {
        const long long n = SystemRead(m_descriptor, data, maxSize);
        if (n > 0) {
            return n;
        }
        // End of input is remembered, so later reads return 0 without another system call.
        if (n == 0) {
            m_atEnd = true;
            return 0;
        }
        if (errno != EINTR) {
            setErrorString(SystemReason(errno));
            return -1;
        }
    }
}

qint64 DescriptorDevice::writeData(const char* data, qint64 size) {
    qint64 written = 0;
    while (written < size) {
        // A partial write advances and the rest is retried; a return of zero counts as a failure,
        // so the loop cannot spin.
        const long long n = SystemWrite(m_descriptor, data + written, size - written);
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            setErrorString(n == 0 ? QStringLiteral("nothing was written") : SystemReason(errno));
            return -1;
        }
    }
    return written;
}

bool WriteOutput(QIODevice& out, QIODevice& err, QByteArrayView bytes) {
    if (out.write(bytes.data(), bytes.size()) == bytes.size()) {
        return true;
    }
    err.write(QStringLiteral("varnock-quote: cannot write standard output: %1\n")
                  .arg(out.errorString())
                  .toUtf8());
    return false;
}

void ReportInputFailure(const QIODevice& in, QIODevice& err) {
    err.write(QStringLiteral("varnock-quote: cannot read standard input: %1\n")
                  .arg(in.errorString())
                  .toUtf8());
}

void PrepareStandardStreams() {
#ifndef _WIN32
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE, and WriteOutput reports it.
    std::signal(SIGPIPE, SIG_IGN);
    // Past the file-size limit (ulimit -f) a write fails with EFBIG, reported as a full disk
    // is, instead of the signal killing the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct {
        int descriptor;
        int wrongWay;
    } kStandard[] = {{0, O_WRONLY}, {1, O_RDONLY}, {2, O_RDONLY}};
    for (const auto& [descriptor, wrongWay] : kStandard) {
        // A closed standard descriptor is opened on /dev/null in the opposite direction, so any
        // use of it fails and no other file can take its number. If open lands elsewhere, the
        // process exits with the stream-failure status.
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is this one.
            if (open("/dev/null", wrongWay) != descriptor) {
                std::_Exit(3);
            }
        }
    }
#endif
}

}  // namespace varnock::quoting
