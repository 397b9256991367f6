"""A Pipecat agent for the end-to-end test of the Pipecat session.

A real pipeline (websocket server transport with the protobuf serializer, one
frame processor, the transport's output) whose behaviour the session drives
with the audio it sends, since audio is all the session sends. A frame whose
samples all hold one of the command levels below is a command; any other
audio is echoed back (the output transport brings it to 24 kHz and cuts it
into its own chunks).

  SPEAK      the end of the echoed audio (the transport sends what it still
             holds), then a TextFrame, a TranscriptionFrame and a transport
             message
  INTERRUPT  DOOMED_CHUNKS chunks of audio at DOOMED_LEVEL and a marker
             message; once the marker is on the wire, an interruption, then a
             chunk at AFTER_LEVEL and the message {"type": "after-interruption"}
  END        ends the pipeline

What the agent sees is written to standard output, one JSON object a line:
{"event": "listening", "port": P, "descriptor": HEX} once the server takes
connections (HEX: the serialized file descriptor of the frames the package
speaks), {"event": "connected"}, {"event": "audio", "bytes": N,
"sample_rate": R, "num_channels": C} for every audio frame received,
{"event": "sent", "kind": K} for every frame it writes, {"event":
"disconnected", "close_code": CODE} (CODE: the code of the client's close
frame, null when none came), and {"event": "ended"} when the pipeline is over.

Run: setpriv --pdeathsig KILL -- python echo_agent.py [--port N]
(0, the default: the server binds a free port itself and reports the one it
got). Like every peer of the end-to-end tests it lives as long as whoever
started it, through the parent-death signal; nothing here watches for it.
Its log (loguru, WARNING and up) goes to standard error; ECHO_AGENT_LOG_LEVEL
changes the level.
"""

import argparse
import asyncio
import json
import os
import sys

SPEAK = 1001
INTERRUPT = 1002
END = 1003
DOOMED_LEVEL = 3000
AFTER_LEVEL = -3000
DOOMED_CHUNKS = 12
OUTPUT_RATE = 24000
# The output transport's chunk: 4 x 10 ms at the output rate.
CHUNK_BYTES = OUTPUT_RATE // 100 * 2 * 4
MARKER = {"type": "interrupting"}


def report(event, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


def command_of(audio):
    """The command level every sample of `audio` holds, or None."""
    if len(audio) < 2 or len(audio) % 2:
        return None
    first = int.from_bytes(audio[:2], "little", signed=True)
    if first not in (SPEAK, INTERRUPT, END):
        return None
    return first if audio == audio[:2] * (len(audio) // 2) else None


def level_chunk(level):
    return level.to_bytes(2, "little", signed=True) * (CHUNK_BYTES // 2)


def build(port):
    from pipecat.frames.frames import (
        EndWorkerFrame,
        InputAudioRawFrame,
        InterruptionFrame,
        OutputAudioRawFrame,
        OutputTransportMessageFrame,
        TextFrame,
        TranscriptionFrame,
        TTSStoppedFrame,
    )
    from pipecat.pipeline.pipeline import Pipeline
    from pipecat.pipeline.worker import PipelineParams, PipelineWorker
    from pipecat.processors.frame_processor import FrameDirection, FrameProcessor
    from pipecat.serializers.protobuf import ProtobufFrameSerializer
    from pipecat.transports.websocket.server import (
        SingleClientWebsocketServerInputTransport,
        SingleClientWebsocketServerOutputTransport,
        SingleClientWebsocketServerParams,
        SingleClientWebsocketServerTransport,
        websocket_serve,
    )

    marker_written = asyncio.Event()

    class FramesOutput(SingleClientWebsocketServerOutputTransport):
        """The stock output, which also sends text and transcription frames."""

        async def write_transport_frame(self, frame):
            if isinstance(frame, (TextFrame, TranscriptionFrame)):
                await self._write_frame(frame)
                kind = "transcription" if isinstance(frame, TranscriptionFrame) else "text"
                report("sent", kind=kind)

        async def write_audio_frame(self, frame):
            written = await super().write_audio_frame(frame)
            report("sent", kind="audio", bytes=len(frame.audio))
            return written

        async def send_message(self, frame):
            await super().send_message(frame)
            report("sent", kind="message")
            if frame.message == MARKER:
                marker_written.set()

        async def process_frame(self, frame, direction):
            await super().process_frame(frame, direction)
            if isinstance(frame, InterruptionFrame):
                report("sent", kind="interruption")

    class BoundInput(SingleClientWebsocketServerInputTransport):
        """The stock input, whose server keeps the port it bound: with port 0
        the listening socket picks a free one, and nothing else can take it
        between choosing and binding."""

        bound_port = None

        async def _server_task_handler(self):
            origins = self._params.allowed_origins or None
            async with websocket_serve(
                self._client_handler, self._host, self._port, origins=origins
            ) as server:
                BoundInput.bound_port = server.sockets[0].getsockname()[1]
                await self._callbacks.on_websocket_ready()
                await self._stop_server_event.wait()

    class FramesTransport(SingleClientWebsocketServerTransport):
        def input(self):
            if not self._input:
                self._input = BoundInput(self, self._host, self._port, self._params,
                                         self._callbacks, name=self._input_name)
            return self._input

        def output(self):
            if not self._output:
                self._output = FramesOutput(self, self._params, name=self._output_name)
            return self._output

    class EchoAgent(FrameProcessor):
        async def process_frame(self, frame, direction):
            await super().process_frame(frame, direction)
            if not isinstance(frame, InputAudioRawFrame):
                await self.push_frame(frame, direction)
                return
            report("audio", bytes=len(frame.audio), sample_rate=frame.sample_rate,
                   num_channels=frame.num_channels)
            command = command_of(frame.audio)
            if command is None:
                await self.push_frame(OutputAudioRawFrame(
                    audio=frame.audio, sample_rate=frame.sample_rate,
                    num_channels=frame.num_channels))
            elif command == SPEAK:
                # The end of the echoed speech: the transport sends what it
                # still holds of it, the last chunk padded with silence.
                await self.push_frame(TTSStoppedFrame())
                await self.push_frame(TextFrame(text="Hello from the agent."))
                await self.push_frame(TranscriptionFrame(
                    text="What's the weather?", user_id="user-1",
                    timestamp="2026-01-01T00:00:00.000+00:00"))
                await self.push_frame(OutputTransportMessageFrame(
                    message={"type": "spoken", "label": "echo-agent"}))
            elif command == INTERRUPT:
                marker_written.clear()
                for _ in range(DOOMED_CHUNKS):
                    await self.push_frame(OutputAudioRawFrame(
                        audio=level_chunk(DOOMED_LEVEL), sample_rate=OUTPUT_RATE, num_channels=1))
                await self.push_frame(OutputTransportMessageFrame(message=MARKER))
                self.create_task(self._interrupt_once_marked())
            elif command == END:
                await self.push_frame(EndWorkerFrame())

        async def _interrupt_once_marked(self):
            # Only once the doomed audio is on the wire: interrupted earlier,
            # the transport would drop it before the session ever saw it.
            await marker_written.wait()
            await self.broadcast_interruption()
            await self.push_frame(OutputAudioRawFrame(
                audio=level_chunk(AFTER_LEVEL), sample_rate=OUTPUT_RATE, num_channels=1))
            await self.push_frame(OutputTransportMessageFrame(
                message={"type": "after-interruption"}))

    transport = FramesTransport(
        params=SingleClientWebsocketServerParams(
            serializer=ProtobufFrameSerializer(),
            audio_in_enabled=True,
            audio_out_enabled=True,
            add_wav_header=False,
        ),
        host="127.0.0.1",
        port=port,
    )

    @transport.event_handler("on_websocket_ready")
    async def on_websocket_ready(_transport):
        from pipecat.frames.protobufs import frames_pb2

        report("listening", port=BoundInput.bound_port,
               descriptor=frames_pb2.DESCRIPTOR.serialized_pb.hex())

    @transport.event_handler("on_client_connected")
    async def on_client_connected(_transport, _websocket):
        report("connected")

    @transport.event_handler("on_client_disconnected")
    async def on_client_disconnected(_transport, websocket):
        close = websocket.protocol.close_rcvd
        report("disconnected", close_code=close.code if close else None)

    pipeline = Pipeline([transport.input(), EchoAgent(), transport.output()])
    # No RTVI: its messages would come between the frames the test expects.
    return PipelineWorker(
        pipeline,
        params=PipelineParams(audio_in_sample_rate=16000, audio_out_sample_rate=OUTPUT_RATE),
        enable_rtvi=False,
        idle_timeout_secs=None,
    )


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    from loguru import logger

    logger.remove()
    logger.add(sys.stderr, level=os.environ.get("ECHO_AGENT_LOG_LEVEL", "WARNING"))

    from pipecat.workers.runner import WorkerRunner

    worker = build(args.port)
    runner = WorkerRunner(handle_sigint=False)
    await runner.add_workers(worker)
    await runner.run()
    report("ended")


if __name__ == "__main__":
    asyncio.run(main())
