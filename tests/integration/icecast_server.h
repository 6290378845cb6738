// SPDX-License-Identifier: MIT
// Debian's icecast2 as a real server for tests: started on a free loopback
// port with fresh random passwords, stopped by the test (or its destructor).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "broadcast/icecast_relay.h"
#include "tests/kit/child_process.h"
#include "tests/kit/tcp_client.h"

namespace vorn::kit {

inline std::string RandomSecret() {
    std::random_device rd;
    char buf[33];
    for (int i = 0; i < 32; i += 8) snprintf(buf + i, 9, "%08x", rd());
    return buf;
}

// One mount, "/live", whose listeners get metadata every 4096 bytes; any
// other mount a source names is served with the server's defaults.
class IcecastServer {
public:
    // A port found free can be taken by another test before icecast2 binds
    // it: the server that answers must know our admin password, else it is
    // started again on another port.
    bool Start(const std::string& folder) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (StartOnce(folder) && Admin("/admin/stats").find(" 200 ") != std::string::npos)
                return true;
            m_server.Stop();
        }
        return false;
    }
    // ffmpeg sends the file at real time as the mount's source.
    bool Feed(const std::string& mp3, const std::string& log) {
        return m_source.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                               "-i", mp3, "-c", "copy", "-content_type", "audio/mpeg", "-f", "mp3",
                               "icecast://source:" + m_sourcePassword +
                                   "@127.0.0.1:" + std::to_string(m_port) + "/live"},
                              log);
    }
    // The song title of the mount, through the admin interface.
    bool SetTitle(const std::string& plusEncoded) {
        return Admin("/admin/metadata?mount=/live&mode=updinfo&song=" + plusEncoded)
                   .find(" 200 ") != std::string::npos;
    }
    // The answer to an admin request (path and query) made as the admin.
    std::string Admin(const std::string& target) {
        TcpClient c;
        if (!c.Connect(m_port)) return {};
        c.SendText("GET " + target + " HTTP/1.0\r\nAuthorization: Basic " +
                   Base64("admin:" + m_adminPassword) + "\r\n\r\n");
        return c.ReadAll(3000);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/live"; }
    int Port() const { return m_port; }
    const std::string& SourcePassword() const { return m_sourcePassword; }
    void Stop() {
        m_source.Stop();
        m_server.Stop();
    }

private:
    bool StartOnce(const std::string& folder) {
        m_port = FreeLoopbackPort();
        m_sourcePassword = RandomSecret();
        m_adminPassword = RandomSecret();
        const std::string logs = folder + "log";
        mkdir(logs.c_str(), 0755);
        // Run as root it must drop to its own user, which then writes the logs.
        std::string owner;
        if (geteuid() == 0) {
            chmod(folder.c_str(), 0755);
            if (chown(logs.c_str(), IcecastUid(), static_cast<gid_t>(-1)) != 0) return false;
            owner = "<changeowner><user>icecast2</user><group>icecast</group></changeowner>";
        }
        std::ofstream xml(folder + "icecast.xml");
        xml << "<icecast><location>test</location><admin>test@localhost</admin>"
            << "<limits><clients>20</clients><sources>2</sources><source-timeout>10</"
               "source-timeout>"
            << "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>"
            << "<authentication><source-password>" << m_sourcePassword << "</source-password>"
            << "<admin-user>admin</admin-user><admin-password>" << m_adminPassword
            << "</admin-password></authentication><hostname>127.0.0.1</hostname>"
            << "<listen-socket><port>" << m_port << "</port><bind-address>127.0.0.1</bind-address>"
            << "</listen-socket><mount><mount-name>/live</mount-name>"
            << "<mp3-metadata-interval>4096</mp3-metadata-interval></mount><fileserve>0</fileserve>"
            << "<paths><basedir>/usr/share/icecast2</basedir><logdir>" << logs << "</logdir>"
            << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin"
            << "</adminroot></paths><logging><accesslog>access.log</accesslog>"
            << "<errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
            << "<security><chroot>0</chroot>" << owner << "</security></icecast>\n";
        xml.close();
        return m_port > 0 &&
               m_server.Start({"icecast2", "-c", folder + "icecast.xml"}, folder + "icecast.out") &&
               WaitForPort(m_port, 5000);
    }
    static uid_t IcecastUid() {
        ProgramResult r = RunProgram("id -u icecast2", 5);
        return r.status == 0 ? static_cast<uid_t>(std::stoi(r.output)) : 0;
    }
    int m_port = -1;
    std::string m_sourcePassword, m_adminPassword;
    ChildProcess m_server, m_source;
};

}  // namespace vorn::kit
