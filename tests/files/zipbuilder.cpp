/*
 * Writes a list of in-memory entries to a zip file through libzip; the loop merely registers them,
 * and zip_close reads, compresses and writes the data, so the caller's strings must stay unchanged
 * until it returns.
 */
#include "zipbuilder.hpp"

#include <zip.h>

namespace qtest
{

bool BuildZip(const std::string& path, const std::vector<ZipTestEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipTestEntry& entry : entries)
    {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW) : -1;
        if (index < 0)
        {
            // A successful zip_file_add takes ownership of the source, so it is freed here just on
            // failure; zip_source_free accepts null.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0);
        zip_file_set_mtime(archive, zip_uint64_t(index), time_t(entry.mtime), 0);
        if (entry.encrypt)
            zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, "secret");
    }
    return zip_close(archive) == 0;
}

} // namespace qtest
