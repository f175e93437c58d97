/*
 * Mounts an SMB/CIFS share with mount(2) and takes it down with umount2. buildMountData checks the
 * values and joins the option text before any system call; the constructor mounts once, and
 * mounted_ records whether this object owns a mount, which both unmount() and the destructor test
 * before touching the mount point.
 */
#include "quor/templates/samba_mount_point.h"

#include "quor/core/log.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace Quor::DocumentTemplate {

namespace {

// MS_MGC_VAL | MS_SILENT
constexpr unsigned long kMountFlags = 0xC0ED0000UL | 0x8000UL;

// std::string may hold NUL bytes, so find() sees one where a C string would end early.
bool hasByte(const std::string& s, char c) { return s.find(c) != std::string::npos; }

// The CIFS driver reads ",," inside a password as one literal comma.
std::string escapePassword(const std::string& password)
{
    // Example: "a,b" becomes "a,,b"; the reserve covers a password without commas.
    std::string out;
    out.reserve(password.size());
    for (char c : password) {
        out.push_back(c);
        if (c == ',')
            out.push_back(',');
    }
    return out;
}

std::string errorText(int err) { return std::strerror(err); }

} // namespace

bool SambaMountPoint::buildMountData(const std::string& ip, const std::string& unc, const std::string& user,
    const std::string& password, unsigned port, std::string& data, std::string& why)
{
    const std::pair<const char*, const std::string*> separatorFree[] = {
        {"address", &ip}, {"share", &unc}, {"user name", &user}};
    for (const auto& [what, value] : separatorFree) {
        // A NUL would cut the C string handed to mount() short, and a comma would start a new
        // option.
        if (hasByte(*value, ',') || hasByte(*value, '\0')) {
            why = std::string("the ") + what + " contains a character that separates mount options";
            return false;
        }
    }
    if (hasByte(password, '\0')) {
        why = "the password contains a NUL byte";
        return false;
    }
    // With unc U, ip I, user N, port 0 and password "p,q" the text is
    // "unc=U,ip=I,username=N,password=p,,q".
    data = "unc=" + unc + ",ip=" + ip + ",username=" + user;
    if (port != 0)
        data += ",port=" + std::to_string(port);
    // Last, so that nothing the driver reads after it can be taken for a
    // part of the password.
    data += ",password=" + escapePassword(password);
    return true;
}

SambaMountPoint::SambaMountPoint(const std::string& ip, const std::string& unc, const std::string& mountPoint,
    const std::string& fsType, const std::string& user, const std::string& password, unsigned port)
    : ip_(ip)
    , unc_(unc)
    , mountPoint_(mountPoint)
    , fsType_(fsType)
    , user_(user)
    , password_(password)
{
    std::string data;
    std::string why;
    if (!buildMountData(ip_, unc_, user_, password_, port, data, why)) {
        QLOG_ERROR << "Error mounting " << ip_ << " " << unc_ << " to " << mountPoint_ << ": " << why;
        return;
    }
    if (::mount(unc_.c_str(), mountPoint_.c_str(), fsType_.c_str(), kMountFlags, data.c_str()) == -1) {
        // errno is saved at once, before logging could change it.
        const int err = errno;
        QLOG_ERROR << "Error mounting " << ip_ << " " << unc_ << " to " << mountPoint_ << ": " << errorText(err);
        return;
    }
    // Set only after mount(2) succeeded: a refused or failed mount leaves the object owning
    // nothing.
    mounted_ = true;
    QLOG_INFO << "Mount success: " << ip_ << " " << unc_ << " to " << mountPoint_;
}

SambaMountPoint::~SambaMountPoint()
{
    // Only the object's own mount is taken down: after a failed mount (or an
    // unmount already done) the folder may hold someone else's mount.
    if (mounted_)
        unmount();
}

bool SambaMountPoint::unmount()
{
    if (!mounted_) {
        QLOG_ERROR << "Unmount failed with error: not mounted by this object mount point: " << mountPoint_;
        return false;
    }
    // MNT_FORCE forces the unmount; on failure mounted_ stays true, so the destructor tries again.
    if (::umount2(mountPoint_.c_str(), MNT_FORCE) != 0) {
        const int err = errno;
        QLOG_ERROR << "Unmount failed with error: " << errorText(err) << " mount point: " << mountPoint_;
        return false;
    }
    mounted_ = false;
    QLOG_INFO << "Unmount " << mountPoint_ << " success!";
    return true;
}

} // namespace Quor::DocumentTemplate
