// The speech synthesis module: espeak-ng behind `SpeechSynthModule`, loaded by the program at
// the first system voice it uses.

#include "QuillmarVoice/Speech/Synth/SpeechSynthModule.h"
#include "models/Foundation/LoadedModule.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>

namespace quillmar::voice {

namespace {

// Process-wide because espeak-ng's callback is a plain function pointer with no object to carry
// state.
std::atomic<SpeechSynthModule::SampleCallback> g_callback{nullptr};

// Samples pass through unchanged, including the null pointer espeak-ng sends at the end of
// synthesis, so the receiver must accept null. With no callback set, 1 stops the synthesis.
int forward(short* samples, int count, espeak_EVENT* /*events*/)
{
    const SpeechSynthModule::SampleCallback callback = g_callback.load();
    return callback ? callback(samples, count) : 1;
}

// Keeps no members: its state is espeak-ng's own and g_callback. initialize() comes first, then
// initializeOutput(), then voices and synthesis.
class Module final : public SpeechSynthModule {
public:
    bool initialize(SampleCallback callback) const override
    {
        g_callback.store(callback);
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const bool usable = espeak_ng_Initialize(&context) == ENS_OK;
        // A failed set-up may allocate the context, so it is released on both paths.
        espeak_ng_ClearErrorContext(&context);
        espeak_SetSynthCallback(&forward);
        return usable;
    }

    bool initializeOutput(bool playback) const override
    {
        // Synchronous in both modes, so synthesize() returns only after its last callback.
        const int mode = ENOUTPUT_MODE_SYNCHRONOUS | (playback ? ENOUTPUT_MODE_SPEAK_AUDIO : 0);
        return espeak_ng_InitializeOutput(espeak_ng_OUTPUT_MODE(mode), 0, nullptr) == ENS_OK;
    }

    int sampleRate() const override { return espeak_ng_GetSampleRate(); }

    QList<SystemVoice> voices() const override
    {
        QList<SystemVoice> list;
        // The list ends with a null pointer and belongs to espeak-ng, so names and tags are copied
        // out. For a tag "en-us" the inner step is 5 + 2 = 7 bytes: priority, text, terminator. A
        // zero priority byte ends the languages.
        for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
            SystemVoice voice{QString::fromUtf8((*v)->name), {}};
            // Each language: a priority byte, then the tag up to its terminator.
            for (const char* lang = (*v)->languages; lang && *lang; lang += std::strlen(lang + 1) + 2) {
                voice.languages.append(QString::fromUtf8(lang + 1));
            }
            list.append(voice);
        }
        return list;
    }

    void setVoice(const QByteArray& name) const override { espeak_SetVoiceByName(name.constData()); }

    bool synthesize(const QByteArray& text) const override
    {
        // The size includes the terminating zero that QByteArray keeps after its data.
        return espeak_Synth(text.constData(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                            nullptr) == EE_OK;
    }

    void cancel() const override { espeak_Cancel(); }
};

} // namespace

} // namespace quillmar::voice

QUILLMAR_MODULE_ENTRY(quillmar_speech_synth_module, quillmar::voice::SpeechSynthModule, quillmar::voice::Module)
