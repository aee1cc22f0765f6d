/*
 * Writes samples to disk as length-prefixed records. Open has to succeed first: it starts a new
 * file with the header blocks, after which WriteStep can be called once per sample. All output
 * passes through WriteBlock, which latches failed_, so a later success can't hide an earlier error
 * and Close gives the verdict on the whole file. WriteCaptureFile runs that sequence in one go,
 * passing every sample through a single CpuLedger before it is written.
 */
#include "capture_writer.h"

#include <cerrno>
#include <cstring>

#include "base/filetime.h"
#include "cpu_ledger.h"

std::string CaptureFileName(std::uint64_t now) {
    SYSTEMTIME utc{};
    // A value that can't be converted still gives a well-formed name, that of the FILETIME epoch:
    // capture[1601-01-01--00-00-00-000].vxr.
    if (!FileTimeToSystemTime(now, &utc))
        utc = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    char name[64];
    std::snprintf(name, sizeof name, "capture[%04u-%02u-%02u--%02u-%02u-%02u-%03u].vxr",
                  unsigned(utc.wYear), unsigned(utc.wMonth), unsigned(utc.wDay),
                  unsigned(utc.wHour), unsigned(utc.wMinute), unsigned(utc.wSecond),
                  unsigned(utc.wMilliseconds));
    return name;
}

bool CaptureWriter::Open(const std::string& path, const CaptureHeader& header, std::string& error) {
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The 1 MiB buffer has to be set before anything is written to the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    path_ = path;
    failed_ = false;
    written_ = 0;
    RecordWriter block;
    block.AgentSettings(header.settings.priority, header.settings.interval_ms,
                        header.settings.capture);
    WriteBlock(block.Bytes());
    block.Clear();
    block.VersionInfo(header.version, header.system_info);
    WriteBlock(block.Bytes());
    block.Clear();
    block.ThreadNames(header.thread_names);
    // failed_ stays set once a write fails, so testing the last of the three covers them all.
    if (!WriteBlock(block.Bytes())) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool CaptureWriter::WriteStep(const DeviceSample& sample) {
    if (!file_)
        return false;
    scratch_.Clear();
    scratch_.MemorySamples({&sample.memory, 1});
    bool ok = WriteBlock(scratch_.Bytes());
    scratch_.Clear();
    scratch_.ProcessSamples(sample.processes);
    // WriteBlock stands to the left of && so that it runs even when an earlier block failed.
    ok = WriteBlock(scratch_.Bytes()) && ok;
    scratch_.Clear();
    scratch_.ThreadSamples(sample.threads);
    return WriteBlock(scratch_.Bytes()) && ok;
}

bool CaptureWriter::WriteBlock(const std::vector<std::uint8_t>& record) {
    std::uint8_t prefix[4];
    WriteU32(prefix, static_cast<std::uint32_t>(record.size()));
    if (std::fwrite(prefix, 1, 4, file_) != 4 ||
        std::fwrite(record.data(), 1, record.size(), file_) != record.size())
        failed_ = true;
    written_ += 4 + record.size();
    return !failed_;
}

bool CaptureWriter::Close() {
    if (!file_)
        return !failed_;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// Three blocks, each with a 4-byte length and a record header, plus the entries. The counts are
// taken as they stand, so the result matches the file only if the ledger's entries are already in
// the sample.
std::uint64_t CaptureStepSize(const DeviceSample& sample) {
    return 3 * (4 + RECORD_HEADER_SIZE) + MEMORY_SAMPLE_SIZE +
           std::uint64_t(PROCESS_ENTRY_SIZE) * sample.processes.size() +
           std::uint64_t(THREAD_ENTRY_SIZE) * sample.threads.size();
}

bool WriteCaptureFile(const std::string& path, DeviceSource& source, const CaptureHeader& header,
                      int steps, std::uint64_t start, std::uint64_t interval, std::string& error) {
    CaptureWriter writer;
    if (!writer.Open(path, header, error))
        return false;
    CpuLedger ledger;
    for (int i = 0; i < steps; ++i) {
        DeviceSample sample = source.Sample(start + std::uint64_t(i) * interval);
        ledger.Complete(sample);
        if (!writer.WriteStep(sample)) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    // The last steps may still be in the buffer, so a full disk can show up only at the close.
    if (!writer.Close()) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
