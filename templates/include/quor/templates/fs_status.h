#pragma once

#include <boost/filesystem/operations.hpp>

namespace Quor::DocumentTemplate {

// True when the path's status is "not found" or cannot be determined: the
// test that decides whether a folder or default image is to be created.
inline bool statusUnknownOrMissing(const boost::filesystem::path& p)
{
    boost::system::error_code ec;
    const boost::filesystem::file_status st = boost::filesystem::status(p, ec);
    return st.type() == boost::filesystem::file_not_found || st.type() == boost::filesystem::status_error;
}

} // namespace Quor::DocumentTemplate
