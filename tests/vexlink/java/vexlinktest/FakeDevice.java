// Steers the stand-in device library (tests/vexlink/linux/fake_device.cpp) from the Java test:
// what the next calls answer, and the calls it received since, one line per call.
package vexlinktest;

final class FakeDevice {
    static {
        // The same file the bridge library links against, so both see one recorder.
        System.loadLibrary("PTProtocol");
    }

    private FakeDevice() {}

    /** Sets the answers of the next calls and forgets the calls recorded so far. */
    static native void configure(int openHandle, int openFailureCode, int transferResult);

    /** The calls recorded since the last configure or takeCalls, oldest first. */
    static native String[] takeCalls();
}
