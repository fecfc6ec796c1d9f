// The gallery's 3D views: NAME.html beside NAME.glb, a page that draws the
// model with three.js (its glTF loader and orbit controls), turned, zoomed
// and panned with the mouse. It works from file:// with no network: the
// scripts are classic ones copied into OUTDIR, and the model's bytes are
// in the page itself, in base64, since a browser refuses to fetch a file
// beside a page opened from disk. The page is written a chunk at a time,
// so memory stays flat whatever the model's size.
#include "extract/output/output.h"

#include <cstring>

namespace kesparo {

namespace {

// The scripts the pages need, where three.js keeps them (Debian's
// libjs-three, and the Windows ZIP, lay it out so), and their names in
// OUTDIR.
struct ViewScript {
    const char* source;
    const char* name;
};
constexpr ViewScript viewScripts[] = {
    {"build/three.min.js", "three.min.js"},
    {"examples/js/loaders/GLTFLoader.js", "three-GLTFLoader.js"},
    {"examples/js/controls/OrbitControls.js", "three-OrbitControls.js"},
};

std::string script_path(const std::string& folder, const ViewScript& script) {
    return folder.empty() || folder.back() == folderSeparator || folder.back() == '\\'
               ? folder + script.source
               : folder + folderSeparator + script.source;
}

// Copies one script into OUTDIR, byte for byte.
bool copy_script(Gallery& g, const ViewScript& script) {
    const InputFile source = open_input(script_path(g.threeFolder, script).c_str());
    if (source.stream == nullptr) {
        g.failedName = script_path(g.threeFolder, script);
        return false;
    }
    SafeFile file{};
    bool written = begin_gallery_file(g, script.name, file);
    char buffer[65536];
    for (std::size_t got; written && (got = std::fread(buffer, 1, sizeof buffer, source.stream)) > 0;) {
        written = std::fwrite(buffer, 1, got, file.stream) == got;
    }
    written = written && std::ferror(source.stream) == 0;
    std::fclose(source.stream);
    return file.stream != nullptr && end_gallery_file(g, script.name, file, written) && written;
}

constexpr const char* viewStyle =
    "html,body{margin:0;height:100%;overflow:hidden;background:#f5f7fa;font-family:sans-serif;color:#1d2a38}"
    "canvas{display:block}header{position:absolute;left:8px;top:6px;font-size:13px}"
    "#problem{position:absolute;left:8px;top:30px;color:#b3261e;font-size:13px}";

// Draws the model once its bytes are in modelParts: the loader parses
// them as the file would be, every face is drawn from both sides (a flat
// part seen from behind would show nothing, and the console's own culling
// depends on its camera), the camera stands back from the model's box, and
// the page's title says "drawn" once the first frame is rendered.
constexpr const char* viewScript =
    "<script>\n"
    "(function () {\n"
    "  const problem = (text) => { document.getElementById(\"problem\").textContent = text; "
    "document.body.dataset.drawn = \"failed\"; };\n"
    "  if (typeof THREE === \"undefined\" || !THREE.GLTFLoader || !THREE.OrbitControls) {\n"
    "    problem(\"three.js is missing beside this page\");\n"
    "    return;\n"
    "  }\n"
    "  const bytes = new Uint8Array(modelSize);\n"
    "  let at = 0;\n"
    "  for (const part of modelParts) {\n"
    "    const text = atob(part);\n"
    "    for (let i = 0; i < text.length; ++i) bytes[at++] = text.charCodeAt(i);\n"
    "  }\n"
    "  modelParts.length = 0;\n"
    "  let renderer;\n"
    "  try {\n"
    "    renderer = new THREE.WebGLRenderer({antialias: true, preserveDrawingBuffer: true});\n"
    "  } catch (error) {\n"
    "    problem(\"this browser draws no WebGL: \" + error.message);\n"
    "    return;\n"
    "  }\n"
    "  renderer.setPixelRatio(window.devicePixelRatio);\n"
    "  renderer.setSize(window.innerWidth, window.innerHeight);\n"
    "  renderer.setClearColor(0xf5f7fa);\n"
    "  document.body.appendChild(renderer.domElement);\n"
    "  const scene = new THREE.Scene();\n"
    "  scene.add(new THREE.HemisphereLight(0xffffff, 0x555555, 0.9));\n"
    "  const sun = new THREE.DirectionalLight(0xffffff, 0.6);\n"
    "  sun.position.set(1, 2, 3);\n"
    "  scene.add(sun);\n"
    "  const camera = new THREE.PerspectiveCamera(40, window.innerWidth / window.innerHeight, 0.01, 1000);\n"
    "  const controls = new THREE.OrbitControls(camera, renderer.domElement);\n"
    "  controls.screenSpacePanning = true;\n"
    "  const draw = () => renderer.render(scene, camera);\n"
    "  controls.addEventListener(\"change\", draw);\n"
    "  window.addEventListener(\"resize\", () => {\n"
    "    camera.aspect = window.innerWidth / window.innerHeight;\n"
    "    camera.updateProjectionMatrix();\n"
    "    renderer.setSize(window.innerWidth, window.innerHeight);\n"
    "    draw();\n"
    "  });\n"
    "  new THREE.GLTFLoader().parse(bytes.buffer, \"\", (gltf) => {\n"
    "    gltf.scene.traverse((part) => { if (part.material) part.material.side = THREE.DoubleSide; });\n"
    "    scene.add(gltf.scene);\n"
    "    const box = new THREE.Box3().setFromObject(gltf.scene);\n"
    "    const centre = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());\n"
    "    const size = box.isEmpty() ? 1 : Math.max(box.getSize(new THREE.Vector3()).length(), 1e-6);\n"
    "    camera.near = size / 1000;\n"
    "    camera.far = size * 100;\n"
    "    camera.position.copy(centre).add(new THREE.Vector3(0.55, 0.45, 1).normalize().multiplyScalar(size * 1.6));\n"
    "    camera.updateProjectionMatrix();\n"
    "    controls.target.copy(centre);\n"
    "    controls.update();\n"
    "    draw();\n"
    "    document.body.dataset.drawn = \"yes\";\n"
    "    document.title = \"drawn: \" + document.title;\n"
    "  }, (error) => problem(\"the model could not be read: \" + (error.message || error)));\n"
    "})();\n"
    "</script>\n";

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `count` bytes (a multiple of 3 but for the last chunk) in base64.
void write_base64(std::FILE* out, const unsigned char* bytes, std::size_t count) {
    char text[4];
    for (std::size_t i = 0; i < count; i += 3) {
        const unsigned a = bytes[i];
        const unsigned b = i + 1 < count ? bytes[i + 1] : 0;
        const unsigned c = i + 2 < count ? bytes[i + 2] : 0;
        text[0] = base64Digits[a >> 2];
        text[1] = base64Digits[((a & 0x03u) << 4) | (b >> 4)];
        text[2] = i + 1 < count ? base64Digits[((b & 0x0Fu) << 2) | (c >> 6)] : '=';
        text[3] = i + 2 < count ? base64Digits[c & 0x3Fu] : '=';
        std::fwrite(text, 1, 4, out);
    }
}

// The model's bytes as the page's modelSize and modelParts, one part per
// 48 KiB read; false when the .glb could not be read whole.
bool write_model_bytes(std::FILE* out, std::FILE* glb) {
    const std::int64_t size = seek_to_end(glb) ? tell_position(glb) : -1;
    if (size < 0 || !seek_to(glb, 0)) {
        return false;
    }
    std::fprintf(out, "<script>\nconst modelSize = %lld;\nconst modelParts = [];\n", static_cast<long long>(size));
    unsigned char buffer[3 * 16384];
    std::int64_t read = 0;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, glb)) > 0; read += static_cast<std::int64_t>(got)) {
        std::fputs("modelParts.push(\"", out);
        write_base64(out, buffer, got);
        std::fputs("\");\n", out);
    }
    std::fputs("</script>\n", out);
    return std::ferror(glb) == 0 && read == size;
}

// A model's name as the page shows it: NAME.glb without ".glb".
std::string model_of(const std::string& glbName) {
    return glbName.size() > 4 ? glbName.substr(0, glbName.size() - 4) : glbName;
}

}  // namespace

std::vector<std::string> view_script_names() {
    std::vector<std::string> names;
    for (const ViewScript& script : viewScripts) {
        names.push_back(script.name);
    }
    return names;
}

bool has_view_scripts(const std::string& threeFolder) {
    for (const ViewScript& script : viewScripts) {
        const InputFile file = open_input(script_path(threeFolder, script).c_str());
        if (file.stream == nullptr) {
            return false;
        }
        std::fclose(file.stream);
    }
    return !threeFolder.empty();
}

bool copy_view_scripts(Gallery& g) {
    for (const ViewScript& script : viewScripts) {
        if (!copy_script(g, script)) {
            return false;
        }
    }
    g.scriptsCopied = true;
    return true;
}

bool write_view_page(Gallery& g, const std::string& pageName, const std::string& glbName) {
    if (!g.scriptsCopied && !copy_view_scripts(g)) {
        return false;
    }
    const InputFile glb = open_input_in(g.folder, glbName);
    if (glb.stream == nullptr) {
        g.failedName = g.outDir + "/" + pageName + " (" + glbName + " cannot be read)";
        return false;
    }
    SafeFile file{};
    if (!begin_gallery_file(g, pageName, file)) {
        std::fclose(glb.stream);
        return false;
    }
    std::FILE* out = file.stream;
    const std::string title = markup_text(model_of(glbName));
    std::fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n"
                      "<style>%s</style>\n", title.c_str(), viewStyle);
    for (const ViewScript& script : viewScripts) {
        std::fprintf(out, "<script src=\"%s\"></script>\n", script.name);
    }
    std::fprintf(out, "</head>\n<body>\n<header>%s: drag to turn, wheel to zoom, right-drag to pan; "
                      "<a href=\"index.html\">the gallery</a></header>\n<p id=\"problem\"></p>\n", title.c_str());
    bool written = write_model_bytes(out, glb.stream);
    std::fclose(glb.stream);
    std::fprintf(out, "%s</body>\n</html>\n", viewScript);
    return end_gallery_file(g, pageName, file, written) && written;
}

}  // namespace kesparo
