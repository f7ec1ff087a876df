// The demo level's sky: a far box of six flat pictures, env/arena_rt.tga and the rest, drawn
// by tools/skybox at build time. The level's ceiling is the sky.
textures/arena/sky
{
	surfaceparm sky
	surfaceparm nomarks
	skyparms env/arena - -
}
