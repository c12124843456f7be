/*
 * Maps a path to a symbol name through a hash built once from a compact table of rows. The path is
 * cut down to its last component, then to the text after the last dot, and that text is looked up
 * in lower case.
 */
#include "QuillmarUI/Tokens/QMFileGlyph.h"

#include <QHash>

namespace quillmar::ui::QMFileGlyph {

namespace {

// One symbol and the extensions that take it, separated by spaces.
struct Row {
    const char* symbol;
    const char* extensions;
};

// Extensions must be written in lower case without a dot, since lookups are lower-cased first.
// Keep each in one row: for a repeated extension the later row would replace the earlier.
constexpr Row kRows[] = {
    {"photo", "png jpg jpeg gif webp heic heif tiff tif bmp ico avif"},
    {"photo.artframe", "svg"},
    {"film", "mov mp4 m4v avi mkv webm flv wmv mpg mpeg"},
    {"waveform", "mp3 wav m4a aac flac ogg opus aiff wma"},
    {"doc.richtext", "pdf"},
    {"text.alignleft", "md markdown mdx mdc rst adoc"},
    {"doc.plaintext", "txt text log"},
    {"doc.text", "doc docx odt pages rtf"},
    {"book", "epub mobi azw3"},
    {"tablecells", "csv tsv xls xlsx numbers ods"},
    {"tablecells.badge.ellipsis", "parquet arrow feather avro orc"},
    {"rectangle.on.rectangle", "ppt pptx key odp"},
    {"book.closed", "ipynb"},
    {"curlybraces", "json json5 jsonl ndjson"},
    {"gearshape", "yaml yml toml ini cfg conf config env properties plist editorconfig"},
    {"globe", "html htm xhtml"},
    {"cylinder.split.1x2", "sql sqlite sqlite3 db duckdb"},
    {"brain", "safetensors gguf ggml onnx pt pth ckpt h5 hdf5 pkl pickle npy npz mlx mlmodel mlpackage tflite pb "
              "pdparams msgpack bin"},
    {"archivebox", "zip tar gz tgz bz2 xz 7z zst rar lz4"},
    {"opticaldisc", "dmg iso img"},
    {"cube", "obj stl glb gltf fbx usdz usd blend ply step"},
    {"paintbrush.pointed", "fig sketch psd ai xd afdesign afphoto"},
    {"textformat", "ttf otf woff woff2 eot"},
    {"key.horizontal", "pem crt cer p12 pfx pub gpg asc"},
    {"terminal", "dylib dll so a o wasm exe app deb rpm apk msi sh bash zsh fish ps1 bat cmd make mk dockerfile "
                 "containerfile"},
    {"chevron.left.forwardslash.chevron.right",
     "py pyi ipy js mjs cjs ts tsx jsx vue svelte astro swift java kt kts scala clj cljs c cc cpp cxx h hh hpp cs "
     "fs go rs rb php lua dart ex exs erl hs jl ml nim zig sol m mm pl r v proto graphql gql xml xsd xsl csproj "
     "gradle"},
};

// The hash is filled on the first call and kept for the life of the process, so later lookups
// never split the rows again.
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> byExtension = [] {
        QHash<QString, QString> result;
        for (const Row& row : kRows) {
            const QString symbol = QString::fromLatin1(row.symbol);
            for (const QString& extension : QString::fromLatin1(row.extensions).split(u' ', Qt::SkipEmptyParts))
                result.insert(extension, symbol);
        }
        return result;
    }();
    return byExtension;
}

} // namespace

QString symbol(const QString& path)
{
    // Directories go first so that their dots do not count: "v1.2/README" leaves "README", which
    // has no dot and gives "doc".
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    // Only the last dot matters: "a.tar.gz" is looked up as "gz", and ".env" as "env", which gives
    // "gearshape".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    return table().value(extension, QStringLiteral("doc"));
}

} // namespace quillmar::ui::QMFileGlyph
