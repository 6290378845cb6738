// SPDX-License-Identifier: MIT
// Writes the desktop icon, a scalable picture of our own: a dark rounded tile
// with the bars of a spectrum analyser and a play triangle.
//   vorn-icon-gen OUT.svg
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.svg\n", argv[0]);
        return 2;
    }
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    std::fprintf(
        f,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
        "viewBox=\"0 0 128 128\">\n"
        "<defs><linearGradient id=\"bar\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">"
        "<stop offset=\"0\" stop-color=\"#2080f0\"/>"
        "<stop offset=\"1\" stop-color=\"#60f0c0\"/></linearGradient></defs>\n"
        "<rect x=\"4\" y=\"4\" width=\"120\" height=\"120\" rx=\"22\" fill=\"#181c28\"/>\n");
    // Eleven bars under a smooth hump, the shape a tune gives the analyser.
    for (int i = 0; i < 11; ++i) {
        double h = 18 + 62 * std::exp(-std::pow((i - 4.0) / 3.2, 2.0));
        std::fprintf(
            f,
            "<rect x=\"%d\" y=\"%.0f\" width=\"7\" height=\"%.0f\" rx=\"2\" fill=\"url(#bar)\"/>\n",
            14 + i * 9, 108 - h, h);
    }
    std::fprintf(f,
                 "<path d=\"M78 30 L110 50 L78 70 Z\" fill=\"#f0f0f0\" opacity=\"0.92\"/>\n"
                 "</svg>\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
