#!/usr/bin/env python3
"""Writes the seed corpora of the text fuzz targets (fuzz/corpus/tokenizer, fuzz/corpus/info)."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")

TOKENIZER = {
    "shader.txt": "textures/base/wall\n{\n\tqer_editorimage textures/base/wall.tga\n"
                  "\tsurfaceparm nomarks // no decals\n\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n}\n",
    "comments.txt": "/* block\ncomment */ a // line\n\"quoted // not a comment\" b /*/ c */ d",
    "matrix.txt": "( ( ( 1 2 3 4 ) ( 5 6 7 8 ) ( 9 10 11 12 ) ) ( ( 1 2 3 4 ) ( 5 6 7 8 ) ( 9 10 11 12 ) ) )",
    "entities.txt": "{\n\"classname\" \"worldspawn\"\n\"message\" \"unterminated\n}\n{ \"origin\" \"0 0 64\" }",
    "wildcard.txt": "*.pk[3-4]?maps/pak0.pk3",
}

INFO = {
    "userinfo": "name\nplayer\n\\name\\old\\rate\\25000\\snaps\\20\\model\\visor/blue",
    "forbidden": "name\nbad;value\n\\name\\x",
    "missing": "b\n3\n\\a\\1\\b",
    "empty": "rate\n\n\\rate\\100\\Rate\\200",
}


def write(folder, files):
    path = os.path.join(ROOT, folder)
    os.makedirs(path, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(path, name), "w") as out:
            out.write(text)


if __name__ == "__main__":
    write("tokenizer", TOKENIZER)
    write("info", INFO)
