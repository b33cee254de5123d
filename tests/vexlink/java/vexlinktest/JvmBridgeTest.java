// Calls the Linux build of the bridge from a real Java virtual machine, through the application's
// own class norbel.tarvidos.util.Vexlink, and checks what reached the stand-in device library:
// the call order, the open arguments, the fixed device name, the caller's path as the virtual
// machine's modified UTF-8 bytes, and that the method hands back the device library's result.
// Exits non-zero if any case fails.
package vexlinktest;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import norbel.tarvidos.util.Vexlink;

public final class JvmBridgeTest {
    private static final int HANDLE = 0x4D2A0001;
    private static final int OPEN_FAILURE_CODE = 0x30200007;
    private static final int TRANSFER_RESULT = 0x20200005;
    private static final int NO_PATH_RESULT = -1;  // the bridge's answer when it has no path
    private static final String DEVICE_NAME = "C:\\Data\\DATOS.TXT";
    private static final String OPEN = "open 2 1 0 6 0 0 0 0";

    private static int passed;
    private static int failed;

    public static void main(String[] args) throws Exception {
        Vexlink vexlink = new Vexlink();

        // The caller's path as the device library must see it, byte for byte.
        String[][] paths = {
            {"an ASCII path", "/home/ana/descargas/datos.txt"},
            {"a path with accents and symbols from the basic plane",
             "C:\\Usuarios\\Jos\u00e9\\A\u00f1o 2024\\\u30c7\u30fc\u30bf \u20ac.txt"},
            // Outside the basic plane and with a NUL inside, modified UTF-8 differs from UTF-8:
            // the device library gets the virtual machine's form, surrogates and C0 80 included.
            {"a path with a supplementary character and a NUL", "D:\\fotos\\\ud83d\ude00\u0000x.txt"},
        };
        for (String[] path : paths) {
            FakeDevice.configure(HANDLE, OPEN_FAILURE_CODE, TRANSFER_RESULT);
            int result = vexlink.obtenerArchivo(path[1]);
            check(path[0], result, TRANSFER_RESULT,
                  "start", OPEN, transfer(path[1]), "close " + HANDLE);
        }

        FakeDevice.configure(HANDLE, OPEN_FAILURE_CODE, -5);
        check("a failed transfer still closes and its code comes back",
              vexlink.obtenerArchivo("datos.txt"), -5,
              "start", OPEN, transfer("datos.txt"), "close " + HANDLE);

        FakeDevice.configure(0, OPEN_FAILURE_CODE, TRANSFER_RESULT);
        check("a failed open answers ordinal 302's code, no transfer, no close",
              vexlink.obtenerArchivo("datos.txt"), OPEN_FAILURE_CODE,
              "start", OPEN, "open_failure");

        FakeDevice.configure(HANDLE, OPEN_FAILURE_CODE, TRANSFER_RESULT);
        try {
            check("a null path: no transfer, connection closed, -1", vexlink.obtenerArchivo(null),
                  NO_PATH_RESULT, "start", OPEN, "close " + HANDLE);
        } catch (Throwable thrown) {
            fail("a null path", "threw " + thrown);
        }

        System.out.println("vexlink jvm: " + passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static String transfer(String path) throws IOException {
        return "transfer " + HANDLE + " " + hex(DEVICE_NAME.getBytes(StandardCharsets.US_ASCII)) + " "
            + hex(modifiedUtf8(path)) + " 1";
    }

    // DataOutputStream.writeUTF writes modified UTF-8 after a two-byte length.
    private static byte[] modifiedUtf8(String text) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new DataOutputStream(bytes).writeUTF(text);
        return Arrays.copyOfRange(bytes.toByteArray(), 2, bytes.size());
    }

    private static String hex(byte[] bytes) {
        if (bytes.length == 0) return "empty";
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) out.append(String.format("%02x", b & 0xff));
        return out.toString();
    }

    private static void check(String name, int result, int wantResult, String... wantCalls) {
        List<String> faults = new ArrayList<>();
        if (result != wantResult) faults.add("result " + result + ", want " + wantResult);
        List<String> calls = Arrays.asList(FakeDevice.takeCalls());
        if (!calls.equals(Arrays.asList(wantCalls))) {
            faults.add("device saw " + calls + ", want " + Arrays.asList(wantCalls));
        }
        if (faults.isEmpty()) {
            passed++;
            System.out.println("ok  : " + name);
        } else {
            fail(name, String.join("; ", faults));
        }
    }

    private static void fail(String name, String why) {
        failed++;
        System.out.println("FAIL: " + name + ": " + why);
    }
}
