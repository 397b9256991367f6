"""A far side of a LiveKit conversation, written with LiveKit's Python SDK.

It joins one room and is driven over a loopback control connection that
carries one JSON object per line each way: commands from the test, events
back to it. Audio is judged here as the test needs it (level, frequency,
duration), since the room carries Opus and never the bytes that were sent.

    python far_side.py --url ws://127.0.0.1:7880 --room r --identity far \
        --control 40123 [--agent] [--log far.log]

The API key and secret come from LIVEKIT_API_KEY and LIVEKIT_API_SECRET. The
far side leaves the room and exits on "quit", when the control connection
closes, or when its standard input ends (the test that started it is gone).

Commands ("do"):
  publish  {name, rate, segments: [[hz or 0, seconds], ...], loop, hold}
           publishes a microphone track and plays the segments (0 Hz is
           silence) once, or until "stop" when loop is set; reports
           "published", then "played" once a single pass has played out.
           With hold it sends silence until "play" (the test's word that the
           listener has taken the track up), then reports "playing"
  play     ends the hold of the track published last
  stop     ends a looping playback
  listen   {track, seconds}: waits for the remote track named so and reports
           "heard" once `seconds` of it were above the silence level
  text     {topic, chunks, attributes, sender_identity}: one text stream,
           a chunk per write; reports "sent"
  delete_room  has the server close the room (its room service, with the
           API key); reports "deleted"
  quit
Events it reports on its own: "joined", "participant_connected",
"participant_disconnected", "track_subscribed".

With --demo instead of --control it holds a short conversation on its own
(scripts/example --livekit): it greets the first participant that publishes
"input_audio", says what it hears of it, answers with a few notes and says
goodbye, as an agent would, on "lk.transcription"; it leaves once that
participant has gone.
"""

import argparse
import array
import asyncio
import json
import math
import os
import statistics
import sys

# The variable that points the library under test at a copy of LiveKit's
# core is not this far side's: it always runs its own SDK's.
os.environ.pop("LIVEKIT_LIB_PATH", None)

from livekit import api, rtc  # noqa: E402

# Frames below this RMS (of full scale) count as silence.
SILENCE_RMS = 0.01
FRAME_MS = 10


def log(*parts):
    print("far side:", *parts, file=sys.stderr, flush=True)


def tone_frames(rate, hz, seconds, amplitude=0.3):
    """10 ms PCM16 frames of a sine (silence for 0 Hz), phase kept across frames."""
    per_frame = rate * FRAME_MS // 1000
    total = int(round(seconds * rate))
    for start in range(0, total, per_frame):
        count = min(per_frame, total - start)
        samples = array.array("h", [0] * per_frame)
        if hz:
            for i in range(count):
                samples[i] = int(amplitude * 32767 * math.sin(2 * math.pi * hz * (start + i) / rate))
        yield samples


def analyse(samples, rate):
    """Level, frequency and duration of voiced samples.

    The frequency is read from the median time between zero crossings, each
    placed between its two samples: a frame WebRTC concealed or stretched on
    a loaded machine, or the join of two voiced runs, moves a few intervals
    and not the figure, as it would a count of the crossings.
    """
    if not samples:
        return {"rms": 0.0, "frequency": 0.0, "seconds": 0.0}
    square = sum((s / 32768.0) ** 2 for s in samples)
    crossings = [
        i + a / (a - b)
        for i, (a, b) in enumerate(zip(samples, samples[1:]))
        if (a < 0) != (b < 0)
    ]
    intervals = [later - earlier for earlier, later in zip(crossings, crossings[1:])]
    half_period = statistics.median(intervals) if intervals else 0.0
    return {
        "rms": math.sqrt(square / len(samples)),
        "frequency": rate / (2 * half_period) if half_period > 0 else 0.0,
        "seconds": len(samples) / rate,
    }


def frame_rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum((s / 32768.0) ** 2 for s in samples) / len(samples))


class FarSide:
    def __init__(self, args, reader=None, writer=None):
        self.args = args
        self.reader = reader
        self.writer = writer
        self.room = rtc.Room()
        self.tracks = {}  # name -> (track, publication, participant identity)
        self.track_arrived = asyncio.Event()
        self.playback = None
        self.play = asyncio.Event()
        self.tasks = set()

    def report(self, event, **fields):
        fields["event"] = event
        if self.writer is None:
            log(json.dumps(fields))
        else:
            self.writer.write((json.dumps(fields) + "\n").encode())

    def spawn(self, coro):
        task = asyncio.ensure_future(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        task.add_done_callback(self.failed)

    def failed(self, task):
        if not task.cancelled() and task.exception() is not None:
            log("task failed:", repr(task.exception()))
            self.report("error", message=repr(task.exception()))

    def token(self):
        token = (
            api.AccessToken(os.environ["LIVEKIT_API_KEY"], os.environ["LIVEKIT_API_SECRET"])
            .with_identity(self.args.identity)
            .with_grants(api.VideoGrants(room_join=True, room=self.args.room, agent=self.args.agent))
        )
        if self.args.agent:
            token = token.with_kind("agent")
        return token.to_jwt()

    async def join(self):
        room = self.room

        @room.on("participant_connected")
        def _(participant):
            self.report("participant_connected", identity=participant.identity)

        @room.on("participant_disconnected")
        def _(participant):
            self.report("participant_disconnected", identity=participant.identity)

        @room.on("track_subscribed")
        def _(track, publication, participant):
            self.tracks[publication.name] = (track, publication, participant.identity)
            self.report(
                "track_subscribed",
                name=publication.name,
                source=rtc.TrackSource.Name(publication.source),
                identity=participant.identity,
            )
            self.track_arrived.set()

        await room.connect(self.args.url, self.token())
        self.report(
            "joined",
            identity=room.local_participant.identity,
            participants=[p.identity for p in room.remote_participants.values()],
        )

    async def publish(self, name, rate, segments, loop, hold):
        source = rtc.AudioSource(rate, 1)
        track = rtc.LocalAudioTrack.create_audio_track(name, source)
        options = rtc.TrackPublishOptions()
        options.source = rtc.TrackSource.SOURCE_MICROPHONE
        await self.room.local_participant.publish_track(track, options)
        self.report("published", name=name)
        if hold:
            # A microphone sends silence while nobody speaks: the room
            # carries it as it would carry the voice.
            silence = next(tone_frames(rate, 0, FRAME_MS / 1000))
            while not self.play.is_set():
                await source.capture_frame(rtc.AudioFrame(silence.tobytes(), rate, 1, len(silence)))
            # What the source queued before the word is still to play out
            # first: the voice starts at most a queue later.
            self.report("playing", name=name)
        first = True
        while first or loop:
            for hz, seconds in segments:
                for samples in tone_frames(rate, hz, seconds):
                    frame = rtc.AudioFrame(samples.tobytes(), rate, 1, len(samples))
                    await source.capture_frame(frame)
            if first:
                await source.wait_for_playout()
                self.report("played", name=name)
            first = False

    async def wait_for_track(self, name):
        while name not in self.tracks:
            self.track_arrived.clear()
            await self.track_arrived.wait()
        return self.tracks[name]

    async def listen(self, name, seconds):
        track, publication, identity = await self.wait_for_track(name)
        rate = 16000
        stream = rtc.AudioStream(track, sample_rate=rate, num_channels=1)
        voiced = []
        async for event in stream:
            samples = array.array("h")
            samples.frombytes(bytes(event.frame.data))
            if frame_rms(samples) >= SILENCE_RMS:
                voiced.extend(samples)
            if len(voiced) >= seconds * rate:
                break
        await stream.aclose()
        heard = analyse(voiced, rate)
        self.report(
            "heard",
            name=publication.name,
            source=rtc.TrackSource.Name(publication.source),
            identity=identity,
            **heard,
        )
        return heard

    async def text(self, topic, chunks, attributes, sender_identity):
        kwargs = {"topic": topic, "attributes": attributes}
        if sender_identity:
            kwargs["sender_identity"] = sender_identity
        writer = await self.room.local_participant.stream_text(**kwargs)
        for chunk in chunks:
            await writer.write(chunk)
        await writer.aclose()
        self.report("sent", topic=topic, chunks=len(chunks))

    async def say(self, text, sender_identity=None):
        """One segment as LiveKit's agents send it: the words as they come,
        then the whole segment again in a stream marked final."""
        attributes = {"lk.segment_id": "SG_%d" % id(text), "lk.transcription_final": "false"}
        words = [word + " " for word in text.split(" ")]
        words[-1] = words[-1].rstrip()
        await self.text("lk.transcription", words, attributes, sender_identity)
        await asyncio.sleep(0.2 * len(words))
        attributes = dict(attributes, **{"lk.transcription_final": "true"})
        await self.text("lk.transcription", [text], attributes, sender_identity)

    async def demo(self):
        track, publication, identity = await self.wait_for_track("input_audio")
        left = asyncio.Event()
        self.room.on(
            "participant_disconnected", lambda p: left.set() if p.identity == identity else None
        )
        await self.say("Hello %s, this is the far side of your LiveKit room." % identity)
        heard = await self.listen("input_audio", 1.0)
        level = 20 * math.log10(max(heard["rms"], 1e-9))
        await self.say(
            "I hear a tone of about %d Hz at %.0f dB of full scale. Here are three notes."
            % (round(heard["frequency"]), level)
        )
        await self.publish(
            "far_side_voice", 48000, [[523, 0.4], [659, 0.4], [784, 0.6], [0, 0.3]], False, False
        )
        await self.say("Goodbye.")
        try:
            await asyncio.wait_for(left.wait(), 60)
        except asyncio.TimeoutError:
            log("the participant did not leave")

    async def delete_room(self):
        http_url = self.args.url.replace("ws://", "http://", 1).replace("wss://", "https://", 1)
        service = api.LiveKitAPI(
            http_url, os.environ["LIVEKIT_API_KEY"], os.environ["LIVEKIT_API_SECRET"]
        )
        try:
            await service.room.delete_room(api.DeleteRoomRequest(room=self.args.room))
        finally:
            await service.aclose()
        self.report("deleted", room=self.args.room)

    async def serve(self):
        while True:
            line = await self.reader.readline()
            if not line:
                return
            command = json.loads(line)
            action = command["do"]
            if action == "quit":
                return
            if action == "publish":
                self.play.clear()
                self.playback = asyncio.ensure_future(
                    self.publish(
                        command["name"],
                        command.get("rate", 48000),
                        command["segments"],
                        command.get("loop", False),
                        command.get("hold", False),
                    )
                )
                self.playback.add_done_callback(self.failed)
            elif action == "play":
                self.play.set()
            elif action == "stop":
                if self.playback is not None:
                    self.playback.cancel()
            elif action == "listen":
                self.spawn(self.listen(command["track"], command.get("seconds", 1.0)))
            elif action == "delete_room":
                self.spawn(self.delete_room())
            elif action == "text":
                self.spawn(
                    self.text(
                        command.get("topic", "lk.transcription"),
                        command["chunks"],
                        command.get("attributes", {}),
                        command.get("sender_identity"),
                    )
                )
            else:
                self.report("error", message="unknown command " + action)


async def stdin_closed():
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.buffer.read)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--room", required=True)
    parser.add_argument("--identity", required=True)
    parser.add_argument("--control", type=int)
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--agent", action="store_true")
    parser.add_argument("--log", help="where this far side and LiveKit's core write their log")
    args = parser.parse_args()
    if args.log:
        log_file = open(args.log, "a", buffering=1)
        os.dup2(log_file.fileno(), 2)
        sys.stderr = log_file

    if args.demo:
        far_side = FarSide(args)
        writer = None
    elif args.control:
        reader, writer = await asyncio.open_connection("127.0.0.1", args.control)
        far_side = FarSide(args, reader, writer)
    else:
        parser.error("--control or --demo")
    try:
        await far_side.join()
        if args.demo:
            await far_side.demo()
        else:
            await asyncio.wait(
                [asyncio.ensure_future(far_side.serve()), asyncio.ensure_future(stdin_closed())],
                return_when=asyncio.FIRST_COMPLETED,
            )
    except Exception as error:  # reported to the test, which fails with it
        log("failed:", repr(error))
        far_side.report("error", message=repr(error))
    finally:
        if far_side.playback is not None:
            far_side.playback.cancel()
        for task in list(far_side.tasks):
            task.cancel()
        await far_side.room.disconnect()
        if writer is not None:
            try:
                await writer.drain()
                writer.close()
            except ConnectionError:
                pass
    # The stdin reader thread may still block: leave without joining it.
    os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
