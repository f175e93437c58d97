#pragma once

#include <string>

namespace Quor::DocumentTemplate {

// An SMB/CIFS share mounted at a local folder for as long as the object
// lives (or until unmount()).
//
// The credentials reach the kernel as "key=value" pairs joined by commas.
// A comma in the password is doubled, which the CIFS driver reads back as
// one literal comma; a comma in the address, the share or the user name
// cannot be escaped, so such a mount is refused with an error record (as is
// a NUL byte anywhere). The password never appears in a log record.
class SambaMountPoint {
public:
    // Mounts at once; `port` 0 leaves the port to the driver (445).
    SambaMountPoint(const std::string& ip, const std::string& unc, const std::string& mountPoint,
        const std::string& fsType, const std::string& user, const std::string& password, unsigned port = 0);
    ~SambaMountPoint();
    SambaMountPoint(const SambaMountPoint&) = delete;
    SambaMountPoint& operator=(const SambaMountPoint&) = delete;

    bool isMounted() const { return mounted_; }
    // Force-unmounts the mount this object made; false (with an error
    // record) on failure, or when the object has no mount of its own (the
    // mount failed, or was undone already): what else is mounted at the
    // mount point is never touched. The destructor unmounts the same way,
    // and only when the object is still mounted.
    bool unmount();

    // The data text handed to mount(2), or false when a value cannot be
    // passed safely (why: set to the reason).
    static bool buildMountData(const std::string& ip, const std::string& unc, const std::string& user,
        const std::string& password, unsigned port, std::string& data, std::string& why);

private:
    std::string ip_;
    std::string unc_;
    std::string mountPoint_;
    std::string fsType_;
    std::string user_;
    std::string password_;
    bool mounted_ = false;
};

} // namespace Quor::DocumentTemplate
