#pragma once

// Drives the real program from outside, as a person at the private desktop would: starts
// the binary with its own settings and save folder, presses keys and clicks through XTest
// (xdotool), takes screenshots and reads the saved movies back with FFmpeg's tools.

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

inline void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Where the scenario screenshots go; kept after the run for people to look at.
inline fs::path artifactsFolder()
{
    const fs::path folder = fs::path(TANDRY_E2E_ARTIFACTS);
    fs::create_directories(folder);
    return folder;
}

// Grabs the desktop in the background: starting ffmpeg takes longer than the moments a
// scenario times, so the grab never holds the scenario up.
inline void screenshot(const std::string& name)
{
    runCommand("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i \"$DISPLAY\" -frames:v 1 "
               + quoted((artifactsFolder() / (name + ".png")).string()) + " >/dev/null 2>&1 &");
}

inline void xdotool(const std::string& arguments) { runCommand("xdotool " + arguments); }

// What ffprobe says about a movie, one stream of each kind.
struct MovieFacts {
    std::string videoCodec;
    int width = 0;
    int height = 0;
    std::string audioCodec;
    double duration = 0;
};

inline MovieFacts probe(const fs::path& movie)
{
    MovieFacts facts;
    const std::string file = quoted(movie.string());
    const std::string video =
        runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + file);
    char codec[64] = {};
    if (std::sscanf(video.c_str(), "%63[^,],%d,%d", codec, &facts.width, &facts.height) >= 1)
        facts.videoCodec = codec;
    std::string audio =
        runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " + file);
    while (!audio.empty() && (audio.back() == '\n' || audio.back() == '\r'))
        audio.pop_back();
    facts.audioCodec = audio;
    const std::string duration = runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file);
    facts.duration = std::atof(duration.c_str());
    return facts;
}

// The program with a fresh settings folder and an empty save folder.
class TandrySession {
public:
    // `settings` become the [General] entries of a first launch's settings file.
    explicit TandrySession(const std::map<std::string, std::string>& settings = {})
    {
        if (std::getenv("TANDRY_E2E_KEEP"))
            home_.setAutoRemove(false);
        fs::create_directories(configFolder() / "Tandry");
        std::ofstream conf(configFolder() / "Tandry" / "Tandry.conf");
        conf << "[General]\n";
        std::map<std::string, std::string> all{{"saveFolderPath", saveFolder().string()}, {"micEnabled", "false"}};
        for (const auto& [key, value] : settings)
            all[key] = value;
        for (const auto& [key, value] : all)
            conf << key << '=' << value << '\n';
    }
    ~TandrySession() { quit(); }

    fs::path configFolder() const { return fs::path(home_.path().toStdString()) / "config"; }
    fs::path saveFolder() const { return fs::path(home_.path().toStdString()) / "Recordings"; }
    fs::path settingsFile() const { return configFolder() / "Tandry" / "Tandry.conf"; }

    bool launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configFolder().string()));
        // One instance per session is keyed on the runtime folder: give each launch its own.
        const fs::path runtime = fs::path(home_.path().toStdString()) / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        process_.setProcessEnvironment(environment);
        process_.setProgram(TANDRY_BINARY);
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        // Ready once its hot key is grabbed and its icon is in the tray.
        sleepFor(1.5);
        return process_.state() == QProcess::Running;
    }

    // Ends the program as the session would (SIGTERM) and waits for it.
    int quit()
    {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(8000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
        return process_.exitCode();
    }

    // Everything the program wrote to its standard error so far.
    std::string errors()
    {
        process_.waitForReadyRead(10);
        log_ += process_.readAllStandardError().toStdString();
        return log_;
    }

    // Waits for a line of the standard error containing `text`.
    bool waitForError(const std::string& text, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (errors().find(text) != std::string::npos)
                return true;
            sleepFor(0.1);
        }
        return errors().find(text) != std::string::npos;
    }

    std::vector<fs::path> movies() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(saveFolder(), ignored))
            if (entry.path().extension() == ".mp4")
                found.push_back(entry.path());
        return found;
    }

    // Waits until the saved toast names a file and returns it.
    std::optional<fs::path> waitForSavedMovie(double seconds)
    {
        if (!waitForError("tandry: saved ", seconds))
            return std::nullopt;
        const std::string log = errors();
        const auto at = log.find("tandry: saved ") + std::string("tandry: saved ").size();
        return fs::path(log.substr(at, log.find('\n', at) - at));
    }

private:
    QTemporaryDir home_{"/tmp/tandry-e2e-XXXXXX"};
    QProcess process_;
    std::string log_;
};

} // namespace e2e
