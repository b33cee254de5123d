// The Java side of the bridge as the application declares it: one native method, resolved in the
// Vexlink library. Our copy exists only so that the tests can call the bridge from a real virtual
// machine.
package norbel.tarvidos.util;

public class Vexlink {
    static {
        System.loadLibrary("Vexlink");
    }

    public native int obtenerArchivo(String path);
}
