#pragma once
// Standard input and output as unbuffered Qt devices over their file descriptors.
//
// QFile over stdin waits until a whole requested block has arrived, which keeps a co-process
// waiting for an answer to the line it just sent; and a QFile's buffered write hides a full
// disk until a flush nobody checks. This device passes each read and write straight to the
// system: a read returns what has arrived, a write returns only once every byte is out (or
// fails with the system's reason).

#include <QByteArrayView>
#include <QIODevice>

namespace varnock::quoting {

class DescriptorDevice : public QIODevice {
public:
    explicit DescriptorDevice(int descriptor);

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_atEnd; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    int m_descriptor;
    bool m_atEnd = false;
};

// Writes all of `bytes` to standard output. On failure, says so on `err` in one line and
// returns false.
bool WriteOutput(QIODevice& out, QIODevice& err, QByteArrayView bytes);

// Says on `err`, in one line, that standard input could not be read.
void ReportInputFailure(const QIODevice& in, QIODevice& err);

// To be called first thing in main. Ignores SIGPIPE, so that writing into a pipe whose reader
// has gone fails with EPIPE and is reported like any other write error instead of ending the
// process silently. A closed standard descriptor gets /dev/null opened the wrong way round in
// its place: no file the program opens later can take its number (and receive the output),
// and using it fails with "Bad file descriptor", which is reported.
void PrepareStandardStreams();

}  // namespace varnock::quoting
