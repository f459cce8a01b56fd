// What one tick of the binding page's 16 ms input timer costs: UpdateAll over
// the keyboard (one QueryKeymap and focus round trip to the X server) and
// gamepad 0 (an SDL virtual joystick, polled, with the page's six axis
// binds), our window having the focus. Also the two halves alone.
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osinputsystem.h"
#include "launcher/input/oskeyboarddevice.h"
#include "tests/launcher/input/virtualpad.h"
#include "tests/launcher/input/x11testwindow.h"

using namespace Ostra::InputSystem;

namespace {

struct Setup {
    X11TestDisplay x11;
    std::unique_ptr<VirtualPad> pad;
    std::uintptr_t window = 0;
    OsInputSystem* system = nullptr;
    std::shared_ptr<IOstraInputDevice> keyboard;
    std::shared_ptr<IOstraInputDevice> gamePad;

    bool Start()
    {
        if (!x11.IsOpen())
            return false;
        pad = std::make_unique<VirtualPad>();
        window = x11.CreateWindow();
        if (!pad->IsPlugged() || !window || !x11.Focus(window))
            return false;
        system = OsInputSystem::Initialize(nullptr, window);
        if (!system)
            return false;
        keyboard = system->CreateDevice(kDeviceKeyboard, 0);
        gamePad = system->CreateDevice(kDeviceGamePad, 0);
        auto* directInputPad = dynamic_cast<OsDI8GamePadDevice*>(gamePad.get());
        if (!keyboard || !directInputPad)
            return false;
        directInputPad->ReserveBindInputs(6);
        const int base = directInputPad->GetButtonCapacity();
        directInputPad->AddKeyBind(std::make_shared<OsYAxisMinusBind>(base));
        directInputPad->AddKeyBind(std::make_shared<OsXAxisPlusBind>(base + 1));
        directInputPad->AddKeyBind(std::make_shared<OsYAxisPlusBind>(base + 2));
        directInputPad->AddKeyBind(std::make_shared<OsXAxisMinusBind>(base + 3));
        directInputPad->AddKeyBind(std::make_shared<OsZAxisMinusBind>(base + 4));
        directInputPad->AddKeyBind(std::make_shared<OsZAxisPlusBind>(base + 5));
        return true;
    }
};

Setup& TheSetup()
{
    static Setup setup;
    static const bool started = setup.Start();
    if (!started)
        std::fprintf(stderr, "input_bench needs an X display with XTest and SDL's virtual joysticks\n");
    return setup;
}

void CheckReads(benchmark::State& state, Setup& setup)
{
    auto* keyboard = dynamic_cast<OsDI8KeyboardDevice*>(setup.keyboard.get());
    auto* pad = dynamic_cast<OsDI8GamePadDevice*>(setup.gamePad.get());
    // A poll that silently failed would be cheap and wrong.
    if (keyboard->GetState() != kStateInUse || !pad->IsReadOk())
        state.SkipWithError("a device did not read");
}

void BM_UpdateAll_KeyboardAndOnePad(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.system) {
        state.SkipWithError("no input system");
        return;
    }
    for (auto _ : state)
        setup.system->UpdateAll();
    CheckReads(state, setup);
}
BENCHMARK(BM_UpdateAll_KeyboardAndOnePad)->Unit(benchmark::kMicrosecond);

void BM_Update_KeyboardAlone(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.keyboard) {
        state.SkipWithError("no keyboard");
        return;
    }
    for (auto _ : state)
        setup.keyboard->Update();
    CheckReads(state, setup);
}
BENCHMARK(BM_Update_KeyboardAlone)->Unit(benchmark::kMicrosecond);

void BM_Update_PadAlone(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.gamePad) {
        state.SkipWithError("no pad");
        return;
    }
    for (auto _ : state)
        setup.gamePad->Update();
    CheckReads(state, setup);
}
BENCHMARK(BM_Update_PadAlone)->Unit(benchmark::kMicrosecond);

// The floor under every poll: one bare request and reply to the X server
// (GetInputFocus), beside which the numbers above read.
void BM_XServerRoundTrip(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.x11.IsOpen()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.x11.FocusedWindow());
}
BENCHMARK(BM_XServerRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
